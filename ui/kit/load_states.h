// What a page that loads its content shows in place of it: a spinner while
// the first load runs, the error of a failed load, a note when there is
// nothing to show, or the content itself — always exactly one of the four.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "ui/kit/icon.h"
#include "ui/kit/labels.h"
#include "ui/kit/row_spinner.h"

namespace kovra {

// The page decides the state on every sync; the helper only shows it. Pages
// show the spinner on their first load only: a reload keeps what is shown
// (the pull-down has a spinner of its own).
class LoadStates {
 public:
  struct Options {
    int spinnerSize = 36;
    int spinnerTop = 48;
    // A load that can fail shows its error in red, centred and wrapping.
    bool errors = true;
    int errorTop = 40;
    // The note of the empty state, centred.
    Glib::ustring emptyText;
    int emptyTop = 24;
    // With an icon, the empty state is that icon (56, `faint`) above the
    // note in 15 units.
    std::string emptyIcon;
  };

  explicit LoadStates(Options options);
  LoadStates(const LoadStates&) = delete;
  LoadStates& operator=(const LoadStates&) = delete;

  // Packs the spinner, the error and the empty state at the end of `box`,
  // in that order. The content is packed by the page.
  void packInto(Gtk::Box& box);
  // A widget of the content: shown only in the content state.
  void addContent(Gtk::Widget& widget);

  void showLoading();
  void showError(const Glib::ustring& text);
  void showEmpty();
  void showContent();

  bool spinnerShown() const { return spinner_.get_visible(); }
  bool errorShown() const { return error_.get_visible(); }
  Glib::ustring errorText() const { return error_.get_text(); }
  bool emptyShown() const { return empty_->get_visible(); }

 private:
  enum class State { Loading, Error, Empty, Content };
  void show(State state, const Glib::ustring& error = {});

  Options o_;
  // Holds the icon and the note, with an icon only; declared before them so
  // that they leave it before it goes.
  std::unique_ptr<Gtk::Box> iconBox_;
  RowSpinner spinner_;
  StyledLabel error_;
  Footnote note_;
  std::unique_ptr<Icon> icon_;
  Gtk::Widget* empty_;
  std::vector<Gtk::Widget*> content_;
};

}  // namespace kovra
