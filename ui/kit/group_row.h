// One row of a Group.
#pragma once

#include <optional>

#include <gtkmm/box.h>

#include "ui/kit/icon.h"
#include "ui/kit/labels.h"
#include "ui/kit/pressable.h"

namespace kovra {

// Normal form: leading control, the title (17, at most two lines, ellipsis)
// with the subtitle under it (13, `dim`, only when not empty), the value
// (17, `dim`, one line), the trailing control, and a `faint` right chevron
// when the chevron flag is set and the row has an action. Centred form: the
// title alone, centred, medium weight unless a weight is given.
// Pressing shows the `fill` highlight; releasing runs the action; a row
// without an action is inert and not focusable.
class GroupRow : public Pressable {
 public:
  struct Options {
    Gtk::Widget* leading = nullptr;  // not owned
    Glib::ustring title;
    Glib::ustring subtitle;
    Glib::ustring value;
    Gtk::Widget* trailing = nullptr;  // not owned
    Action action;
    bool chevron = true;
    Tint titleTint = tint::text;
    bool centered = false;
    int minHeight = 52;
    std::optional<int> titleWeight;
  };

  explicit GroupRow(Options options);
  explicit GroupRow(const Glib::ustring& title, Action action = {});

  void setTitle(const Glib::ustring& title);
  void setSubtitle(const Glib::ustring& subtitle);
  void setValue(const Glib::ustring& value);
  void setTitleTint(Tint tint);
  void setChevron(bool chevron);
  void setLeading(Gtk::Widget* leading);
  void setTrailing(Gtk::Widget* trailing);
  void setMinHeight(int height);

  Glib::ustring title() const { return title_.get_text(); }
  bool chevronShown() const { return chevron_.get_visible(); }
  bool subtitleShown() const { return subtitle_.get_visible(); }
  bool valueShown() const { return value_.get_visible(); }
  const StyledLabel& titleLabel() const { return title_; }

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  void actionChanged() override;

 private:
  void sync();
  void describe();

  bool centered_;
  bool wantChevron_;
  Gtk::Box row_;
  Gtk::Box texts_;
  Gtk::Widget* leading_ = nullptr;
  Gtk::Widget* trailing_ = nullptr;
  StyledLabel title_;
  StyledLabel subtitle_;
  StyledLabel value_;
  Icon chevron_;
};

}  // namespace kovra
