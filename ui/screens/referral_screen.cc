/*
 * Shows the invite offer and lets the account enter a friend's code. The referral map ref_ is the
 * one source: sync() derives the headline, steps, copy rows, statistics and the visibility of the
 * code box from it through the referralview functions, while the constructor builds the fixed
 * widgets. Entering a code goes through startBind() and bind(), which sends it, fetches the
 * account again, updates ref_ and calls sync(). Copying and sharing both end in copy(), which
 * fills the clipboard and shows a message.
 */
#include "ui/screens/referral_screen.h"

#include <gtkmm/clipboard.h>

#include <cmath>

#include "service/api.h"
#include "ui/kit/draw.h"
#include "ui/screens/pushed_page.h"
#include "ui/screens/text.h"

namespace kovra {

namespace rv = referralview;
using Json = rv::Json;

namespace {

constexpr std::uint32_t kGiftGreen = 0xFF2DB352;

// A friend's code is written in capitals, whatever the keyboard does.
OrvikField::Filter upperCase() {
  // Rewrites the whole text of the edit, so pasted letters change as well as typed ones; the caret
  // stays where the edit put it.
  return [](const Glib::ustring&, const OrvikField::Edit& next) {
    return OrvikField::Edit{next.text.uppercase(), next.caret};
  };
}

}  // namespace

// ---------------------------------------------------------------- parts

GiftBadge::GiftBadge() : FixedSquare(72) { get_accessible()->set_name("Подарок"); }

bool GiftBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  // The allocation may be larger than the badge, so the circle is centred in it; the 36-unit icon
  // then sits 18 units in from each side.
  const double s = side(), x = (get_allocated_width() - s) / 2, y = (get_allocated_height() - s) / 2;
  Color(kGiftGreen).apply(cr);
  cr->arc(x + s / 2, y + s / 2, s / 2, 0, 2 * M_PI);
  cr->fill();
  const int is = 36;
  Icon::paint(cr, "gift", x + (s - is) / 2, y + (s - is) / 2, is, C::white, get_scale_factor());
  return false;
}

StepRow::Number::Number(int n) : FixedSquare(28), n_(n) {}

bool StepRow::Number::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double s = side(), x = (get_allocated_width() - s) / 2, y = (get_allocated_height() - s) / 2;
  C::brand.apply(cr);
  cr->arc(x + s / 2, y + s / 2, s / 2, 0, 2 * M_PI);
  cr->fill();
  auto layout = draw::textLayout(*this, std::to_string(n_), 15, 700);
  int tw = 0, th = 0;
  // The number is centred by its measured size, so one digit or two both sit in the middle of the
  // circle.
  layout->get_pixel_size(tw, th);
  C::white.apply(cr);
  cr->move_to(x + (s - tw) / 2, y + (s - th) / 2);
  layout->show_in_cairo_context(cr);
  return false;
}

StepRow::StepRow(int number, const Glib::ustring& text)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), number_(number), text_(text, 15) {
  number_.set_valign(Gtk::ALIGN_START);
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  text_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(number_, false, false);
  pack_start(text_, true, true);
}

CopyRow::CopyRow(const rv::CopyRow& row, bool bold, std::function<void()> copy)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      caption_("", 13, 400, tint::dim),
      value_("", 17, bold ? 700 : 400),
      button_(icon_, std::move(copy), 18) {
  caption_.set_xalign(0);
  value_.set_xalign(0);
  // A long value is cut on screen only; what gets copied comes from the row's separate copied
  // text.
  value_.set_ellipsize(Pango::ELLIPSIZE_END);
  value_.set_selectable(true);
  // The text can still be marked with the mouse while staying out of the Tab order.
  value_.set_can_focus(false);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(caption_, false, false);
  texts_.pack_start(value_, false, false);
  button_.set_size_request(44, 44);
  button_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(texts_, true, true);
  pack_start(button_, false, false);
  set_margin_start(16);
  set_margin_end(8);
  set_margin_top(10);
  set_margin_bottom(10);
  set(row);
}

// Also used to refresh a row in place. The button has only an icon, so the hint doubles as its
// accessible name.
void CopyRow::set(const rv::CopyRow& row) {
  caption_.set_text(row.caption);
  value_.set_text(row.shown);
  button_.setAccessibleName(row.hint);
  button_.set_tooltip_text(row.hint);
}

StatTile::StatTile() : Group(16), value_("0", 22, 700), caption_("", 13, 400, tint::dim) {
  value_.setTabularDigits(true);
  for (auto* l : {&value_, &caption_}) {
    l->set_halign(Gtk::ALIGN_CENTER);
    box_.pack_start(*l, false, false);
  }
  box_.set_margin_top(14);
  box_.set_margin_bottom(14);
  box_.set_margin_start(6);
  box_.set_margin_end(6);
  addRow(box_);
}

void StatTile::set(const rv::Stat& stat) {
  value_.set_text(stat.value);
  caption_.set_text(stat.caption);
  // A screen reader then hears the number together with what it counts, as "caption: value".
  get_accessible()->set_name(stat.caption + ": " + stat.value);
}

// ---------------------------------------------------------------- the page

ReferralScreen::ReferralScreen(Json ref)
    : Page("ReferralScreen"),
      ref_(std::move(ref)),
      scaffold_([] {
        PageScaffold::Options o;
        o.title = "Пригласить друга";
        o.backLabel = "Профиль";
        return o;
      }()),
      headline_("", 26, 700),
      bindHeader_("Вас пригласил друг?"),
      code_(Gtk::EntryBuffer::create()),
      bindNote_("Друг получит бонус после вашего первого пополнения.") {
  wireBack(*this, scaffold_);
  auto& content = scaffold_.content();

  gift_.set_halign(Gtk::ALIGN_CENTER);
  gift_.set_margin_top(8);
  content.pack_start(gift_, false, false);
  headline_.set_halign(Gtk::ALIGN_CENTER);
  headline_.set_justify(Gtk::JUSTIFY_CENTER);
  headline_.set_line_wrap(true);
  headline_.set_margin_top(12);
  content.pack_start(headline_, false, false);

  // The texts are empty for now; sync() fills them. It indexes rv::steps() by these widgets, so
  // that list must hold at least three texts.
  for (int i = 0; i < 3; ++i) {
    steps_.push_back(std::make_unique<StepRow>(i + 1, ""));
    stepsBox_.pack_start(*steps_.back(), false, false);
  }
  stepsBox_.set_margin_start(16);
  stepsBox_.set_margin_end(16);
  stepsBox_.set_margin_top(16);
  stepsBox_.set_margin_bottom(16);
  stepsCard_.addRow(stepsBox_);
  stepsCard_.set_margin_top(20);
  content.pack_start(stepsCard_, false, false);

  copyGroup_.set_margin_top(16);
  content.pack_start(copyGroup_, false, false);

  share_ = std::make_unique<PrimaryButton>("Поделиться", [this] { share(); }, "share");
  share_->set_margin_top(16);
  content.pack_start(*share_, false, false);

  statsRow_.set_homogeneous(true);
  statsRow_.set_margin_top(16);
  // The same holds for rv::stats() and these three tiles.
  for (int i = 0; i < 3; ++i) {
    stats_.push_back(std::make_unique<StatTile>());
    statsRow_.pack_start(*stats_.back(), true, true);
  }
  content.pack_start(statsRow_, false, false);

  bindHeader_.set_halign(Gtk::ALIGN_START);
  bindHeader_.set_margin_start(4);
  bindBox_.pack_start(bindHeader_, false, false);
  OrvikField::Options f;
  f.buffer = code_;
  f.hint = "Код друга";
  f.maxLength = 8;
  f.counterText = Glib::ustring();
  f.capitalization = OrvikField::Capitalization::Characters;
  f.filters = {upperCase()};
  f.onSubmitted = [this](const Glib::ustring&) { startBind(); };
  field_ = std::make_unique<OrvikField>(std::move(f));
  field_->input().get_accessible()->set_name("Код друга");
  done_ = std::make_unique<PrimaryButton>("Готово", [this] { startBind(); });
  done_->set_hexpand(false);
  done_->set_size_request(120, -1);
  done_->set_valign(Gtk::ALIGN_START);
  bindRow_.pack_start(*field_, true, true);
  bindRow_.pack_start(*done_, false, false);
  bindBox_.pack_start(bindRow_, false, false);
  bindNote_.set_xalign(0);
  bindNote_.set_margin_start(4);
  bindBox_.pack_start(bindNote_, false, false);
  bindBox_.set_margin_top(28);
  content.pack_start(bindBox_, false, false);

  content.show_all();
  // Set after show_all() so the children are shown; from here sync() alone shows or hides the box.
  bindBox_.set_no_show_all(true);
  setContent(scaffold_);
  sync();
}

ReferralScreen::~ReferralScreen() = default;

void ReferralScreen::sync() {
  headline_.set_text(rv::headline(ref_));
  const auto steps = rv::steps(ref_);
  for (std::size_t i = 0; i < steps_.size(); ++i) steps_[i]->setText(steps[i]);

  const auto rows = rv::copyRows(ref_);
  // Row widgets are rebuilt only when the number of rows changes; otherwise the existing ones are
  // refreshed in place.
  if (rows.size() != copyRows_.size()) {
    copyGroup_.clearRows();
    copyRows_.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      copyRows_.push_back(std::make_unique<CopyRow>(rows[i], i == 0, [this, i] {
        // Worked out at the press, not captured: ref_ may have changed since the row was built.
        // The index test covers a list that has become shorter.
        const auto now = rv::copyRows(ref_);
        if (i < now.size()) copy(now[i].copied, now[i].label);
      }));
      copyGroup_.addRow(*copyRows_.back());
      copyRows_.back()->show_all();
    }
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) copyRows_[i]->set(rows[i]);
  }

  const auto stats = rv::stats(ref_);
  for (std::size_t i = 0; i < stats_.size(); ++i) stats_[i]->set(stats[i]);

  bindBox_.set_visible(rv::canBind(ref_));
  done_->setBusy(busy_);
  field_->setEnabled(!busy_);
}

void ReferralScreen::copy(const std::string& text, const std::string& label) {
  auto clipboard = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
  clipboard->set_text(text);
  // Kept by the desktop's clipboard manager, where there is one, after the
  // program has gone.
  clipboard->store();
  messenger().show(rv::copiedMessage(label));
}

// Sharing means putting the ready text on the clipboard; the label only serves the message.
void ReferralScreen::share() { copy(rv::shareText(ref_), "Ссылка"); }

void ReferralScreen::startBind() { scope().spawn(bind(), "referral bind"); }

Task<void> ReferralScreen::bind() {
  const std::string code = screens::trim(field_->text().raw());
  // Enter and the button can both get here, so busy_ keeps a second code from being sent while the
  // first is on its way.
  if (code.empty() || busy_) co_return;
  auto alive = scope().alive();
  busy_ = true;
  sync();
  std::string message;
  bool bound = false;
  // The page's own token: closing the page cancels the request, and the Cancelled branches leave
  // without touching a member.
  Cancel cancel = scope().token();
  try {
    co_await Api::refBind(code, cancel);
    bound = true;
    message = "Код друга принят — бонус он получит после вашего первого пополнения";
  } catch (const Cancelled&) {
    co_return;
  } catch (...) {
    // A refusal leaves ref_ and the typed code as they were, so the user can correct it and try
    // again.
    message = Api::humanError(std::current_exception());
  }
  if (bound) {
    // The statistics and the right to bind as the service now sees them;
    // without an answer, at least no second code is offered.
    try {
      // The bind has already succeeded, so a failure here is only logged and the success message
      // still shows.
      Json me = co_await Api::me(cancel);
      if (!alive) co_return;
      // Replacing the map whole lets sync() update the statistics, copy rows and code box
      // together.
      if (auto it = me.find("ref"); it != me.end() && it->is_object()) ref_ = *it;
      else if (ref_.is_object()) ref_["can_bind"] = false;
    } catch (const Cancelled&) {
      co_return;
    } catch (const std::exception& e) {
      g_debug("account after the friend's code: %s", e.what());
      // ref_ belongs to the page, so alive is tested before writing to it.
      if (alive && ref_.is_object()) ref_["can_bind"] = false;
    }
  }
  if (!alive) co_return;
  // Cleared before sync(), which would otherwise leave the button busy and the field locked.
  busy_ = false;
  sync();
  messenger().show(message);
}

// The pointers are borrowed; the screen keeps ownership.
std::vector<StepRow*> ReferralScreen::steps() {
  std::vector<StepRow*> out;
  for (auto& s : steps_) out.push_back(s.get());
  return out;
}

// These pointers last until sync() rebuilds the rows, which happens when their number changes.
std::vector<CopyRow*> ReferralScreen::copyRows() {
  std::vector<CopyRow*> out;
  for (auto& r : copyRows_) out.push_back(r.get());
  return out;
}

std::vector<StatTile*> ReferralScreen::statTiles() {
  std::vector<StatTile*> out;
  for (auto& s : stats_) out.push_back(s.get());
  return out;
}

}  // namespace kovra
