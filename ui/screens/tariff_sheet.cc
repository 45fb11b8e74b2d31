/*
 * Builds the bottom sheet where a tariff is picked, with its two cards, their tags and their
 * marks. Pressing a card calls choose, which changes chosen_ and runs sync; sync passes the choice
 * to the cards and sets the footnote, the button's label and the button's action. Only that action
 * closes the sheet with a kind. Each card animates its own border in tick and draws it in
 * paintUnder, while the price and balance rules come from tariffview.
 */
#include "ui/screens/tariff_sheet.h"

#include <atkmm/object.h>
#include <gdkmm/frameclock.h>

#include <cmath>

#include "ui/kit/draw.h"
#include "ui/screens/servers_view.h"
#include "ui/screens/tariff.h"
#include "ui/screens/tariff_view.h"

namespace kovra {

namespace tv = tariffview;

namespace {
constexpr std::uint32_t kBaseTile = 0xFF2F6FED;
constexpr std::uint32_t kPlusTile = serversview::kPlaneViolet;
constexpr int kTagPadX = 7, kTagPadY = 2;
}  // namespace

// ---------------------------------------------------------------- small pieces

SoftTag::SoftTag(const Glib::ustring& text) : StyledLabel(text, 12, 600, tint::dim) {
  // The side margins reserve the room that the pill takes up outside the label, so it does not run
  // into its neighbours.
  set_margin_start(kTagPadX);
  set_margin_end(kTagPadX);
  set_valign(Gtk::ALIGN_CENTER);
}

bool SoftTag::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  // The pill is painted before the text and is larger than the label: a 40 by 16 allocation gets a
  // 54 by 20 pill starting at (-7, -2).
  draw::roundedRect(cr, -kTagPadX, -kTagPadY, get_allocated_width() + 2 * kTagPadX,
                    get_allocated_height() + 2 * kTagPadY, 8);
  C::fill().apply(cr);
  cr->fill();
  return StyledLabel::on_draw(cr);
}

void SoftTag::on_size_allocate(Gtk::Allocation& a) {
  StyledLabel::on_size_allocate(a);
  // The pill reaches beyond the allocation, so the clip has to grow by the same padding or its
  // edges could be cut off. This comes after the base class has handled the new allocation.
  draw::extendClip(*this, kTagPadX, kTagPadY, kTagPadX, kTagPadY);
}

SelectionMark::SelectionMark() : FixedSquare(24) {}

void SelectionMark::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  queue_draw();
}

bool SelectionMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double s = side();
  const double x = (get_allocated_width() - s) / 2.0, y = (get_allocated_height() - s) / 2.0;
  const double r = s / 2.0;
  if (on_) {
    cr->arc(x + r, y + r, r, 0, 2 * M_PI);
    C::brand.apply(cr);
    cr->fill();
    // With a side of 24 the 16-unit icon sits 4 units in from each edge.
    const int icon = 16;
    Icon::paint(cr, "check", x + (s - icon) / 2.0, y + (s - icon) / 2.0, icon, C::white, get_scale_factor());
  } else {
    // The radius is one less than the circle's because a 2-unit line spreads one unit to either
    // side: with r = 12 the ring covers 10 to 12 and stays inside the square.
    cr->arc(x + r, y + r, r - 1, 0, 2 * M_PI);
    C::faint().apply(cr);
    cr->set_line_width(2);
    cr->stroke();
  }
  return false;
}

// ---------------------------------------------------------------- a card

TariffCard::TariffCard(const std::string& kind, bool current, const Glib::ustring& subtitle,
                       const std::vector<Glib::ustring>& bullets, const std::string& icon, Tint tile, Action action)
    : Pressable(std::move(action), kRadius),
      kind_(tv::normal(kind)),
      row_(Gtk::ORIENTATION_HORIZONTAL, 12),
      tile_(icon, tile),
      texts_(Gtk::ORIENTATION_VERTICAL, 2),
      top_(Gtk::ORIENTATION_HORIZONTAL, 8),
      name_(Tariff::name(kind), 17, 700),
      now_("сейчас"),
      price_(tv::perDay(kind), 15, 600),
      subtitle_(subtitle, 13, 400, tint::dim) {
  tile_.set_valign(Gtk::ALIGN_START);
  name_.set_xalign(0);
  price_.set_xalign(1);
  price_.setTabularDigits(true);
  top_.pack_start(name_, false, false);
  top_.pack_start(now_, false, false);
  top_.pack_end(price_, false, false);
  texts_.pack_start(top_, false, false);
  subtitle_.set_xalign(0);
  subtitle_.set_line_wrap(true);
  subtitle_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  texts_.pack_start(subtitle_, false, false);
  // details_ gathers the part of the spoken description that stays fixed: price, subtitle, bullets
  // and the note for the current tariff. describe adds the part that changes with the choice, so
  // details_ must be complete before it is called.
  details_ = tv::perDay(kind) + ". " + subtitle;
  for (const auto& b : bullets) {
    auto l = std::make_unique<StyledLabel>("• " + b, 13);
    l->set_xalign(0);
    l->set_line_wrap(true);
    l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    texts_.pack_start(*l, false, false);
    details_ += " " + b + ".";
    bullets_.push_back(std::move(l));
  }
  mark_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(tile_, false, false);
  row_.pack_start(texts_, true, true);
  row_.pack_start(mark_, false, false);
  row_.set_margin_start(16);
  row_.set_margin_end(16);
  row_.set_margin_top(14);
  row_.set_margin_bottom(14);
  add(row_);
  row_.show_all();
  // Set after row_.show_all(), so that the show_all the sheet runs later over its whole content
  // cannot reveal the tag on a card that is not the current tariff.
  now_.set_no_show_all(true);
  now_.set_visible(current);
  if (current) details_ += " Сейчас.";
  setAccessibleName(Tariff::name(kind));
  describe();
}

void TariffCard::describe() {
  get_accessible()->set_description(details_ + (chosen_ ? " Выбран" : ""));
}

void TariffCard::setChosen(bool chosen) {
  if (chosen == chosen_) return;
  chosen_ = chosen;
  mark_.setOn(chosen);
  describe();
  // The border fades from its present opacity, so a quick change of mind does not make it jump.
  // Clearing start_ restarts the timing even when a tick callback is already running.
  from_ = border_;
  start_ = 0;
  if (get_mapped()) {
    if (!tickId_) tickId_ = add_tick_callback(sigc::mem_fun(*this, &TariffCard::tick));
  } else {
    // Without a mapped widget there is nothing to animate, so the border takes its final value
    // directly.
    border_ = chosen ? 1 : 0;
  }
  queue_draw();
}

bool TariffCard::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (!start_) start_ = now;
  // Microseconds become seconds and then a share of the fade: 90,000 µs is 0.09 s, and 0.09 / 0.18
  // gives t = 0.5.
  const double t = std::min(1.0, (now - start_) / 1e6 / kFadeSeconds);
  const double target = chosen_ ? 1 : 0;
  border_ = from_ + (target - from_) * t;
  queue_draw();
  if (t >= 1) {
    // Sets the exact end value, so rounding in the interpolation cannot leave a trace of border on
    // a card that is no longer chosen.
    border_ = target;
    tickId_ = 0;
    return false;
  }
  return true;
}

void TariffCard::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  draw::roundedRect(cr, 0, 0, width, height, kRadius);
  C::sheetCard().apply(cr);
  cr->fill_preserve();
  if (pressed()) {
    C::fill().apply(cr);
    cr->fill_preserve();
  }
  // Drops the outline that fill_preserve kept; otherwise the stroke below would draw along it as
  // well.
  cr->begin_new_path();
  if (border_ > 0) {
    // Inset by half the line width, so the 2-unit stroke covers the outermost 2 units of the card
    // and none of it falls outside.
    draw::roundedRect(cr, 1, 1, width - 2, height - 2, kRadius - 1);
    C::brand.apply(cr, border_);
    cr->set_line_width(2);
    cr->stroke();
  }
}

// ---------------------------------------------------------------- the sheet

TariffSheet::TariffSheet(std::string current, std::int64_t balanceCents)
    : BottomSheet("Тариф"),
      current_(tv::normal(current)),
      balance_(balanceCents),
      chosen_(current_),
      box_(Gtk::ORIENTATION_VERTICAL, 12),
      header_("Тариф", [this] { dismiss(); }),
      intro_("Ключ и устройства остаются прежними — меняется только набор серверов", Gtk::JUSTIFY_CENTER) {
  box_.pack_start(header_, false, false);
  intro_.set_halign(Gtk::ALIGN_CENTER);
  intro_.set_margin_start(8);
  intro_.set_margin_end(8);
  box_.pack_start(intro_, false, false);

  cards_.push_back(option(Tariff::kBase, "Все обычные серверы", {"Швеция, Финляндия, Латвия, Германия, Польша, UK, US…"},
                          kBaseTile));
  cards_.push_back(option(Tariff::kPlus, "Всё из Базового и ещё:",
                          {"Быстрая Финляндия", "Живые Серверы — работают при ограничениях мобильного интернета"},
                          kPlusTile));
  for (auto& c : cards_) {
    c->set_margin_start(16);
    c->set_margin_end(16);
    box_.pack_start(*c, false, false);
  }

  status_.setAlignment(Gtk::JUSTIFY_CENTER);
  status_.set_halign(Gtk::ALIGN_CENTER);
  status_.set_margin_start(8);
  status_.set_margin_end(8);
  status_.set_margin_top(4);
  box_.pack_start(status_, false, false);

  button_ = std::make_unique<PrimaryButton>("Перейти");
  button_->set_margin_start(16);
  button_->set_margin_end(16);
  button_->set_margin_bottom(24);
  box_.pack_start(*button_, false, false);

  column_.add(box_);
  body().pack_start(column_, false, false);
  column_.show_all();
  // Runs last because sync uses both the cards and the button. chosen_ starts equal to current_,
  // so the current tariff's card is marked and the button has no action until the other card is
  // picked.
  sync();
}

TariffSheet::~TariffSheet() = default;

std::unique_ptr<TariffCard> TariffSheet::option(const std::string& kind, const Glib::ustring& subtitle,
                                                const std::vector<Glib::ustring>& bullets, Tint tile) {
  // The press handler keeps its own copy of this string, since it runs long after the call has
  // returned.
  const std::string k = tv::normal(kind);
  return std::make_unique<TariffCard>(k, tv::same(k, current_), subtitle, bullets,
                                      tv::isPlus(k) ? "star" : "shield", tile, [this, k] { choose(k); });
}

void TariffSheet::choose(const std::string& kind) {
  chosen_ = tv::normal(kind);
  sync();
}

// These four answer for the chosen kind, not the current one. With Plus chosen, extra() is 2 even
// if Plus is already the current tariff.
bool TariffSheet::toPlus() const { return tv::isPlus(chosen_); }
int TariffSheet::extra() const { return tv::extra(chosen_); }
bool TariffSheet::enough() const { return tv::enough(balance_, chosen_); }
std::int64_t TariffSheet::days() const { return tv::days(balance_, chosen_); }

void TariffSheet::sync() {
  // Plain string comparison is enough here, because the card's kind and chosen_ have both passed
  // through tv::normal.
  for (auto& c : cards_) c->setChosen(c->kind() == chosen_);
  status_.set_text(tv::footnote(current_, chosen_, balance_));
  button_->setLabel(tv::buttonLabel(current_, chosen_));
  if (tv::buttonEnabled(current_, chosen_, balance_)) {
    // The handler reads chosen_ when it is pressed. Each choice runs sync again, so an action left
    // from an earlier choice is replaced or removed.
    button_->setAction([this] { close(chosen_); });
  } else {
    button_->setAction({});
  }
}

void TariffSheet::focusFirst() {
  // The current tariff's card, so arrows and Tab start from what is there.
  for (auto& c : cards_)
    if (c->kind() == current_) {
      c->grab_focus();
      return;
    }
  BottomSheet::focusFirst();
}

}  // namespace kovra
