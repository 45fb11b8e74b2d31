// "Пригласить друга": the invite programme — the bonus, how it works, the
// code and links to copy, the invitation to pass on, the statistics, and,
// while the account may, the code of the friend who invited it. A page any
// navigator can show, made with a copy of the account's "ref" map:
//
//   navigator.push(std::make_unique<ReferralScreen>(ref));
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/entrybuffer.h>

#include "async/async.h"
#include "ui/kit/kit.h"
#include "ui/screens/referral_view.h"
#include "ui/toolkit/page.h"

namespace kovra {

// The green circle with a gift at the top of the page.
class GiftBadge : public FixedSquare {
 public:
  GiftBadge();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// A numbered step: a blue circle with the number, the text beside it.
class StepRow : public Gtk::Box {
 public:
  StepRow(int number, const Glib::ustring& text);
  void setText(const Glib::ustring& text) { text_.set_text(text); }
  Glib::ustring text() const { return text_.get_text(); }

 private:
  class Number : public FixedSquare {
   public:
    explicit Number(int n);

   protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

   private:
    int n_;
  };
  Number number_;
  StyledLabel text_;
};

// A value with its caption and a copy button at the right.
class CopyRow : public Gtk::Box {
 public:
  CopyRow(const referralview::CopyRow& row, bool bold, std::function<void()> copy);
  void set(const referralview::CopyRow& row);
  Glib::ustring shown() const { return value_.get_text(); }
  Pressable& button() { return button_; }

 private:
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  StyledLabel caption_, value_;
  Icon icon_{"copy", 20, tint::accent};
  Pressable button_;
};

// One statistic: a number over its caption, on a card.
class StatTile : public Group {
 public:
  StatTile();
  void set(const referralview::Stat& stat);
  Glib::ustring value() const { return value_.get_text(); }

 private:
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 2};
  StyledLabel value_, caption_;
};

class ReferralScreen : public Page {
 public:
  explicit ReferralScreen(referralview::Json ref);
  ~ReferralScreen() override;

  // Puts `text` on the clipboard and says so ("Код скопирован").
  void copy(const std::string& text, const std::string& label);
  // Hands the invitation on; the desktop has no share facility for text, so
  // it goes to the clipboard.
  void share();
  // Sends the friend's code from the field.
  Task<void> bind();

  // For tests.
  const referralview::Json& ref() const { return ref_; }
  bool busy() const { return busy_; }
  Glib::ustring headline() const { return headline_.get_text(); }
  std::vector<StepRow*> steps();
  std::vector<CopyRow*> copyRows();
  std::vector<StatTile*> statTiles();
  bool bindShown() const { return bindBox_.get_visible(); }
  OrvikField& codeField() { return *field_; }
  PrimaryButton& doneButton() { return *done_; }
  PrimaryButton& shareButton() { return *share_; }
  PageScaffold& scaffold() { return scaffold_; }

 private:
  void sync();
  void startBind();

  referralview::Json ref_;
  bool busy_ = false;
  PageScaffold scaffold_;
  GiftBadge gift_;
  StyledLabel headline_;
  Group stepsCard_{16};
  Gtk::Box stepsBox_{Gtk::ORIENTATION_VERTICAL, 14};
  std::vector<std::unique_ptr<StepRow>> steps_;
  Group copyGroup_{16};
  std::vector<std::unique_ptr<CopyRow>> copyRows_;
  std::unique_ptr<PrimaryButton> share_;
  Gtk::Box statsRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
  std::vector<std::unique_ptr<StatTile>> stats_;
  Gtk::Box bindBox_{Gtk::ORIENTATION_VERTICAL, 10};
  SectionHeader bindHeader_;
  Gtk::Box bindRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Glib::RefPtr<Gtk::EntryBuffer> code_;
  std::unique_ptr<OrvikField> field_;
  std::unique_ptr<PrimaryButton> done_;
  Footnote bindNote_;
};

}  // namespace kovra
