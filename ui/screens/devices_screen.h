// "Устройства": the devices the service has seen on the subscription, this
// one first, then the others, then the blocked and removed ones. Each can be
// renamed, blocked, unblocked, removed from the subscription and, once
// removed, dropped from the list; every action is followed by a reload, so
// the list always shows the service's view. A page any navigator can show:
//
//   navigator.push(std::make_unique<DevicesScreen>(panelUserId));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/gesturedrag.h>

#include "async/async.h"
#include "ui/kit/kit.h"
#include "ui/kit/load_states.h"
#include "ui/screens/devices_view.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/page.h"

namespace kovra {

// A frame that lets its row be dragged to the left: the row follows the
// pointer and uncovers a red strip with a bin and "Удалить". Released past
// 40 % of the width it calls `onSwipe`; either way the row slides back — the
// list changes only when the service says so.
class SwipeFrame : public Gtk::Bin {
 public:
  static constexpr double kThreshold = 0.4;
  // Horizontal travel before a press becomes a swipe rather than a click.
  static constexpr double kStart = 10;

  SwipeFrame(Gtk::Widget& child, std::function<void()> onSwipe);
  ~SwipeFrame() override;

  double offset() const { return offset_; }
  bool swiping() const { return swiping_; }
  // True once after a press that became a swipe, so that the row does not
  // also take it for a click.
  bool takeSwipe() { return std::exchange(swiped_, false); }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void setOffset(double offset);
  void slideBack();

  std::function<void()> onSwipe_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  double offset_ = 0;
  bool swiping_ = false;
  bool swiped_ = false;
  guint tick_ = 0;
  double from_ = 0;
  gint64 start_ = 0;
};

// A small filled pill with a word ("Вернуть").
class SmallButton : public Pressable {
 public:
  SmallButton(const Glib::ustring& label, Action action);

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;

 private:
  StyledLabel label_;
};

// One device: its platform badge, title, subtitle, and "Вернуть" for a
// blocked or removed device or a green dot for this one, inside a swipe
// frame. Updated in place when the list comes again.
class DeviceTile : public Gtk::Box {
 public:
  struct Actions {
    std::function<void(const devicesview::Json&)> menu, unblock, swipe;
  };
  DeviceTile(const devicesview::Json& device, bool thisDevice, Actions actions);

  void update(const devicesview::Json& device, bool thisDevice, std::int64_t now);
  const devicesview::Json& device() const { return device_; }

  // For tests.
  GroupRow& row() { return *row_; }
  SwipeFrame& frame() { return *frame_; }
  Glib::ustring title() const { return row_->title(); }
  Glib::ustring subtitle() const;
  bool restoreShown() const { return restore_.get_visible(); }
  SmallButton& restoreButton() { return restore_; }
  bool dotShown() const { return dot_.get_visible(); }
  Badge36& badge() { return badge_; }

 private:
  class Dot : public FixedSquare {
   public:
    Dot() : FixedSquare(8) {}

   protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  };

  devicesview::Json device_;
  Actions actions_;
  Badge36 badge_;
  Gtk::Box trailing_{Gtk::ORIENTATION_HORIZONTAL, 0};
  SmallButton restore_;
  Dot dot_;
  std::unique_ptr<GroupRow> row_;
  std::unique_ptr<SwipeFrame> frame_;
};

// The menu of one device; closes with the chosen action ("rename", "block",
// "unblock" or "remove", a std::string) or is dismissed.
class DeviceMenu : public BottomSheet {
 public:
  explicit DeviceMenu(const devicesview::Json& device);

  GroupRow& row(int index) { return *rows_.at(index); }
  SheetHeader& header() { return header_; }
  void focusFirst() override;

 private:
  MaxWidth column_;
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 12};
  SheetHeader header_;
  Footnote model_;
  Group group_;
  IconTile renameTile_, toggleTile_, removeTile_;
  std::vector<std::unique_ptr<GroupRow>> rows_;
};

// "Название устройства": one field of at most 40 characters; closes with the
// text (a std::string) on "Сохранить" or Enter, or with nothing.
class RenameDialog : public Modal {
 public:
  static constexpr int kMaxLength = 40;
  explicit RenameDialog(const devicesview::Json& device);

  OrvikField& field() { return *field_; }
  Gtk::Button& cancelButton() { return cancel_; }
  Gtk::Button& saveButton() { return save_; }
  void focusFirst() override;

 private:
  Gtk::Label title_;
  std::unique_ptr<OrvikField> field_;
  StyledLabel model_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_, save_;
};

class DevicesScreen : public Page {
 public:
  explicit DevicesScreen(std::string panelUserId);
  ~DevicesScreen() override;

  // Reads the list again (the pull-down does the same).
  void load();
  // One action on one device, its message, then a reload.
  Task<void> act(devicesview::Json device, std::string action, std::string name = {});
  Task<void> menu(devicesview::Json device);
  Task<void> rename(devicesview::Json device);
  // Asks, and removes (or drops a removed device) on yes.
  Task<void> askRemove(devicesview::Json device);
  Task<bool> confirm(std::string title, std::string text, std::string actionLabel);
  // A message at the bottom of the page, queued behind the one shown.
  void toast(const std::string& text);

  std::string summary() const { return devicesview::summary(active_, max_); }
  bool isThis(const devicesview::Json& device) const;

  // State, for tests.
  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<devicesview::Json>& devices() const { return devices_; }
  // The tiles of a section as shown, in order.
  std::vector<DeviceTile*> tiles(devicesview::Section section) const;
  DeviceTile* tile(const std::string& deviceId) const;
  std::vector<std::string> headings() const;
  bool spinnerShown() const { return states_.spinnerShown(); }
  bool errorShown() const { return states_.errorShown(); }
  Glib::ustring errorText() const { return states_.errorText(); }
  bool emptyShown() const { return states_.emptyShown(); }
  bool hintShown() const { return hint_.get_visible(); }
  PageScaffold& scaffold() { return scaffold_; }

 private:
  struct Part {
    SectionHeader heading;
    Group group{64};
    explicit Part(const char* title) : heading(title) {}
  };
  Task<void> reload(std::function<void()> done);
  void sync();
  void place(Part& part, const std::vector<DeviceTile*>& tiles);
  void start(Task<void> task, const char* what);
  Part& part(devicesview::Section section);

  std::string panel_;
  std::string thisId_;
  PageScaffold scaffold_;
  LoadStates states_;
  Part this_{"Это устройство"}, others_{"Другие"}, off_{"Заблокированные и удалённые"};
  Footnote hint_;
  std::map<std::string, std::unique_ptr<DeviceTile>> tiles_;

  std::vector<devicesview::Json> devices_;
  std::int64_t active_ = 0, max_ = 0;
  bool loading_ = true;
  std::optional<std::string> error_;
};

}  // namespace kovra
