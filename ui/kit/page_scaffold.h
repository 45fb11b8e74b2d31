// The standard page.
#pragma once

#include <functional>
#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/revealer.h>
#include <gtkmm/scrolledwindow.h>

#include "ui/kit/back_pill.h"
#include "ui/kit/labels.h"
#include "ui/kit/max_width.h"
#include "ui/kit/row_spinner.h"

namespace kovra {

// A page: header, optional subtitle, then the content, all scrolling, centred
// and at most 600 wide, with 120 units of empty space after the content.
// Header rule: with a back label, a row with the BackPill at the left and the
// actions at the right, then the LargeTitle under it; without a back label
// but with actions, one row of the LargeTitle and the actions; with neither,
// the LargeTitle alone.
// With a refresh action, pulling down at the top (or F5 / Ctrl+R) runs it and
// shows a spinner until it reports completion.
class PageScaffold : public Gtk::Box {
 public:
  // The refresh action gets a completion callback; call it once when done.
  using Refresh = std::function<void(std::function<void()> done)>;

  struct Options {
    Glib::ustring title;
    Glib::ustring subtitle;
    Glib::ustring backLabel;
    std::vector<Gtk::Widget*> actions;  // not owned
    Refresh refresh;
  };

  explicit PageScaffold(Options options);

  // Where the page's own widgets go.
  Gtk::Box& content() { return content_; }
  void addContent(Gtk::Widget& widget);

  void setTitle(const Glib::ustring& title);
  void setSubtitle(const Glib::ustring& subtitle);
  void setRefresh(Refresh refresh) { refresh_ = std::move(refresh); }
  // Runs the refresh action unless one is already running.
  void refresh();
  bool refreshing() const { return refreshing_; }

  // The back pill (only with a back label): the page host sets its action.
  BackPill* backPill() { return back_.get(); }
  Gtk::ScrolledWindow& scroller() { return scroll_; }
  LargeTitle& titleLabel() { return title_; }
  StyledLabel& subtitleLabel() { return subtitle_; }

  static constexpr int kMaxWidth = 600;
  static constexpr int kBottomSpace = 120;

 protected:
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  bool onScroll(GdkEventScroll* event);
  void finishRefresh();

  Options o_;
  Refresh refresh_;
  bool refreshing_ = false;
  double pull_ = 0;
  guint32 lastPull_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Gtk::ScrolledWindow scroll_;
  MaxWidth column_;
  Gtk::Box body_;
  Gtk::Revealer spinnerReveal_;
  RowSpinner spinner_;
  Gtk::Box headerRow_;
  Gtk::Box actions_;
  std::unique_ptr<BackPill> back_;
  LargeTitle title_;
  StyledLabel subtitle_;
  Gtk::Box content_;
  Gtk::Box bottom_;

 public:
  ~PageScaffold() override { *alive_ = false; }
};

}  // namespace kovra
