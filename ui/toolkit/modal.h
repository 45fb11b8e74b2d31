// Modal surfaces drawn inside the window, over the pages: dialogs and bottom
// sheets. Each sits on a dimmed backdrop; a click on the backdrop or Escape
// dismisses it (unless it is not dismissible), which its awaiter sees as no
// result. While one is up, the keyboard stays inside it: Tab and Shift+Tab
// go round its own controls, and the backdrop never takes the focus.
//
//   auto r = co_await showModal<std::string>(nav, std::make_unique<Dialog>(...));
//   if (!r) ...dismissed...
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include "async/task.h"
#include "async/completion.h"

namespace kovra {

class Navigator;

class Modal : public Gtk::EventBox {
 public:
  enum class Placement { Center, Bottom };

  Modal(Placement placement, std::string accessibleName, bool dismissible = true);
  ~Modal() override;

  Placement placement() const { return placement_; }
  bool dismissible() const { return dismissible_; }
  const std::string& accessibleName() const { return name_; }

  // The box the surface's content goes into (styled as a dialog card or a
  // sheet).
  Gtk::Box& body() { return card_; }

  // Ends the surface with `result`, or with none.
  void close(std::any result);
  void dismiss();
  bool closed() const { return done_.done(); }

  const Completion<std::any>& completion() const { return done_; }

  // Where keyboard focus goes when the surface appears (default: the
  // first focusable control inside).
  virtual void focusFirst();

  // The controls inside that take the keyboard focus, in Tab order.
  std::vector<Gtk::Widget*> focusable();

 protected:
  bool on_button_press_event(GdkEventButton* e) override;
  bool on_key_press_event(GdkEventKey* e) override;

 private:
  Placement placement_;
  std::string name_;
  bool dismissible_;
  Gtk::Box card_;
  Completion<std::any> done_;
};

// A dialog with a title, a text and a row of buttons; each button closes it
// with its result.
class Dialog : public Modal {
 public:
  struct Action {
    std::string label;
    std::any result;
    // The choice that loses nothing: it has the focus when the dialog
    // appears, so a stray Enter or Space picks it. The first action when
    // none is marked.
    bool safe = false;
  };
  Dialog(std::string title, std::string text, std::vector<Action> actions, bool dismissible = true);

  Gtk::Label& titleLabel() { return title_; }
  Gtk::Label& textLabel() { return text_; }
  // In the order given.
  std::vector<Gtk::Button*> buttons();

  void focusFirst() override;

 private:
  Gtk::Label title_, text_;
  Gtk::Box actions_;
  std::vector<std::unique_ptr<Gtk::Button>> buttons_;
  Gtk::Button* safe_ = nullptr;
};

// A sheet rising from the bottom edge; the caller fills body() (usually a
// SheetHeader and the sheet's controls) and closes it with a result.
class BottomSheet : public Modal {
 public:
  explicit BottomSheet(std::string accessibleName, bool dismissible = true);
};

// Shows `modal` on the root navigator of `nav` and waits for it; the result
// is none when it was dismissed or its value is not a T.
template <class T>
Task<std::optional<T>> showModal(Navigator& nav, std::unique_ptr<Modal> modal);

}  // namespace kovra

#include "ui/toolkit/navigator.h"

namespace kovra {
template <class T>
Task<std::optional<T>> showModal(Navigator& nav, std::unique_ptr<Modal> modal) {
  auto r = co_await nav.present(std::move(modal));
  if (!r) co_return std::nullopt;
  if (auto* v = std::any_cast<T>(&*r)) co_return std::move(*v);
  co_return std::nullopt;
}
}  // namespace kovra
