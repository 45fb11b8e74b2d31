/*
 * Takes a top-up from choosing an amount to seeing it credited. Topup::start runs the steps in
 * order: AmountSheet gives whole roubles, the service gives a payment URL, the browser opens it,
 * and WaitDialog polls the account until the balance rises. Any step can end the flow with false,
 * and `alive` is tested after each suspension because the page may have gone. In AmountSheet the
 * entry's text is the one source of the amount, and sync derives the rest from it and the Store.
 * WaitDialog's sync does the same from paid_.
 */
#include "ui/screens/topup.h"

#include <atkmm/object.h>
#include <gtkmm/cssprovider.h>

#include "service/api.h"
#include "state/store.h"
#include "ui/kit/draw.h"
#include "ui/screens/money.h"
#include "ui/screens/sheets.h"
#include "ui/screens/tariff.h"
#include "ui/screens/topup_view.h"
#include "ui/toolkit/page.h"
#include "ui/toolkit/window_control.h"

namespace kovra {

namespace tu = topupview;

namespace {
constexpr std::uint32_t kSbpGreen = 0xFF2DB352;
constexpr std::uint32_t kClockBlue = 0xFF2F6FED;
constexpr int kChipHeight = 40;

// The browser, as the toolkit's plug-in opens it; false when nothing could be.
Task<bool> openInBrowser(std::string url) {
  try {
    co_return co_await launchUrl(std::move(url));
  } catch (const std::exception& e) {
    // A failure to launch is turned into false, so the caller has a single case to report whether
    // the launcher threw or declined.
    g_debug("no browser for the payment page: %s", e.what());
  }
  co_return false;
}
}  // namespace

// ---------------------------------------------------------------- the flow

Task<bool> Topup::start(Page& view, std::int64_t balanceCents) {
  auto alive = view.scope().alive();
  std::unique_ptr<Modal> sheet = std::make_unique<AmountSheet>();
  std::optional<std::int64_t> amount = co_await showOver<std::int64_t>(view, std::move(sheet));
  if (!amount || !alive) co_return false;

  std::string url;
  std::exception_ptr failure;
  // Leaving the page calls the payment off: nothing would be opened.
  Cancel cancel = view.scope().token();
  try {
    const std::int64_t rub = *amount;
    url = co_await Api::topup(rub, cancel);
    // An empty address is turned into an error, so it takes the same path as a failed call and
    // never reaches the browser.
    if (url.empty()) throw ApiError("no_redirect", 500);
  } catch (...) {
    // Kept for later instead of being shown here, because the page must first be known to be
    // alive.
    failure = std::current_exception();
  }
  if (!alive) co_return false;
  if (failure) {
    view.messenger().show(tu::failedMessage(Api::humanError(failure)));
    co_return false;
  }

  const bool opened = co_await openInBrowser(url);
  if (!alive) co_return false;
  if (!opened) {
    view.messenger().show("Не удалось открыть страницу оплаты в браузере");
    co_return false;
  }
  // The balance handed in by the caller is the baseline for the polling, so it has to be the one
  // from before the payment.
  std::unique_ptr<Modal> wait = std::make_unique<WaitDialog>(*amount, balanceCents);
  std::optional<bool> paid = co_await showOver<bool>(view, std::move(wait));
  // Dismissing the dialog gives no value and closing it early gives false; both count as not paid.
  co_return alive && paid.value_or(false);
}

// ---------------------------------------------------------------- chips

AmountChip::AmountChip(std::int64_t value, Action action)
    : Pressable(std::move(action), kChipHeight / 2.0), value_(value), label_(rub(value) + " ₽", 15, 600) {
  label_.setTabularDigits(true);
  label_.set_halign(Gtk::ALIGN_CENTER);
  label_.set_margin_start(6);
  label_.set_margin_end(6);
  add(label_);
  label_.show();
  set_size_request(-1, kChipHeight);
  set_hexpand(true);
  setAccessibleName(rub(value) + " ₽");
}

void AmountChip::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  // The label turns white because paintUnder fills a chosen chip with the brand colour.
  label_.setTint(on ? tint::white : tint::text);
  queue_draw();
}

void AmountChip::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  draw::roundedRect(cr, 0, 0, width, height, height / 2.0);
  if (on_) C::brand.apply(cr);
  else C::sheetCard().apply(cr);
  cr->fill_preserve();
  if (pressed()) {
    C::fill().apply(cr);
    cr->fill();
  }
  // Clears the outline that fill_preserve leaves behind when the chip is not pressed, so later
  // drawing on this context does not pick it up.
  cr->begin_new_path();
}

// ---------------------------------------------------------------- the sheet

std::string AmountSheet::rub(std::int64_t n) { return kovra::rub(n); }

AmountSheet::AmountSheet()
    : BottomSheet("Пополнение"),
      holder_(Gtk::EntryBuffer::create(tu::kStartText)),
      box_(Gtk::ORIENTATION_VERTICAL, 12),
      header_("Пополнение", [this] { dismiss(); }),
      amountRow_(Gtk::ORIENTATION_HORIZONTAL, 6),
      currency_("₽", 44, 600, tint::dim),
      range_(tu::rangeLine(), 13, 400, tint::dim),
      chipRow_(Gtk::ORIENTATION_HORIZONTAL, 8),
      methodHeader_("Способ оплаты"),
      methods_(60, tint::sheetCard),
      sbpTile_("qr", kSbpGreen),
      daysTile_("clock", kClockBlue),
      sbpCheck_("check", 22, tint::accent),
      note_("Деньги поступят на баланс сразу после оплаты", Gtk::JUSTIFY_CENTER) {
  box_.pack_start(header_, false, false);

  OrvikField::Options f;
  // The field edits this shared buffer, and text() reads the same one, so no second copy of the
  // amount has to be kept in step.
  f.buffer = holder_;
  f.keyboard = OrvikField::Keyboard::Number;
  f.filters = {OrvikField::digitsOnly()};
  f.style.size = 60;
  f.style.weight = 700;
  f.hint = "0";
  f.counterText = Glib::ustring();
  f.maxLength = tu::kMaxDigits;
  f.alignment = 1;
  f.bare = true;
  f.onChanged = [this](const Glib::ustring&) { sync(); };
  f.onSubmitted = [this](const Glib::ustring&) { submit(); };
  field_ = std::make_unique<OrvikField>(std::move(f));
  field_->set_hexpand(false);
  // Digits of one width, so the amount does not jiggle while typed; and no
  // outline of the entry's own while focused, since the field has no frame.
  digits_ = Gtk::CssProvider::create();
  try {
    digits_->load_from_data("entry, entry:focus { font-feature-settings: \"tnum\"; box-shadow: none; }");
  } catch (const Glib::Error& e) {
    g_debug("amount digits: %s", e.what().c_str());
  }
  // The priority is above the usual application level, so these rules win over application styles
  // that set the same properties.
  field_->entry()->get_style_context()->add_provider(digits_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
  field_->entry()->get_accessible()->set_description("Сумма пополнения, ₽");
  currency_.set_valign(Gtk::ALIGN_CENTER);
  amountRow_.set_halign(Gtk::ALIGN_CENTER);
  amountRow_.pack_start(*field_, false, false);
  amountRow_.pack_start(currency_, false, false);
  amountRow_.set_margin_top(8);
  box_.pack_start(amountRow_, false, false);

  range_.set_halign(Gtk::ALIGN_CENTER);
  box_.pack_start(range_, false, false);

  chipRow_.set_homogeneous(true);
  chipRow_.set_margin_start(16);
  chipRow_.set_margin_end(16);
  chipRow_.set_margin_top(4);
  for (std::int64_t v : tu::kPresets) {
    // Each handler captures its own value of v; a press writes that number into the field through
    // set.
    auto chip = std::make_unique<AmountChip>(v, [this, v] { set(v); });
    chipRow_.pack_start(*chip, true, true);
    chips_.push_back(std::move(chip));
  }
  box_.pack_start(chipRow_, false, false);

  methodHeader_.set_halign(Gtk::ALIGN_START);
  methodHeader_.set_margin_start(20);
  methodHeader_.set_margin_top(10);
  box_.pack_start(methodHeader_, false, false);
  GroupRow::Options sbp;
  sbp.leading = &sbpTile_;
  sbp.title = "СБП";
  sbp.subtitle = "Оплата в приложении вашего банка";
  sbp.trailing = &sbpCheck_;
  sbp.chevron = false;
  sbpRow_ = std::make_unique<GroupRow>(sbp);
  GroupRow::Options days;
  days.leading = &daysTile_;
  // Placeholders: sync sets the real title and subtitle before it makes the row visible.
  days.title = " ";
  days.subtitle = " ";
  days.chevron = false;
  daysRow_ = std::make_unique<GroupRow>(days);
  methods_.addRow(*sbpRow_);
  methods_.addRow(*daysRow_);
  methods_.set_margin_start(16);
  methods_.set_margin_end(16);
  box_.pack_start(methods_, false, false);

  button_ = std::make_unique<PrimaryButton>("Оплатить");
  button_->set_margin_start(16);
  button_->set_margin_end(16);
  button_->set_margin_top(8);
  box_.pack_start(*button_, false, false);
  note_.set_halign(Gtk::ALIGN_CENTER);
  note_.set_margin_bottom(24);
  box_.pack_start(note_, false, false);

  column_.add(box_);
  body().pack_start(column_, false, false);
  column_.show_all();
  // Comes after show_all has shown the row's contents. From here on sync alone decides whether the
  // row is visible, and a later show_all does not bring it back.
  daysRow_->set_no_show_all(true);

  // The days row depends on the Store's tariff and active state, so the sheet is brought up to
  // date when the Store reports a change as well as when the text is edited.
  storeWatch_ = Store::i().listen([this] { sync(); });
  // The first run comes at the end because sync touches the chips, the days row and the button,
  // which must all exist by then.
  sync();
}

AmountSheet::~AmountSheet() = default;

std::string AmountSheet::text() const { return holder_->get_text().raw(); }

std::int64_t AmountSheet::amount() const { return tu::amount(text()); }

bool AmountSheet::valid() const { return tu::valid(text()); }

void AmountSheet::set(std::int64_t n) {
  field_->setText(std::to_string(n));
  // Position -1 puts the cursor after the last digit, so further typing adds to the number.
  field_->entry()->set_position(-1);
}

void AmountSheet::submit() {
  // Checked again here because submitting from the field does not go through the button, whose
  // action is removed for an invalid amount.
  if (valid()) close(amount());
}

void AmountSheet::focusFirst() {
  // Focusing without selecting keeps the starting amount from being replaced by the first key
  // typed.
  field_->entry()->grab_focus_without_selecting();
  field_->entry()->set_position(-1);
}

void AmountSheet::sync() {
  const std::string t = text();
  const std::int64_t n = amount();
  // The field is only as wide as what it shows.
  const int chars = std::max<int>(1, int(t.size()));
  // The field accepts digits only, so bytes and characters are the same count: "500" gives a width
  // of 3. An empty field keeps a width of 1, which leaves room for the "0" hint.
  field_->entry()->set_width_chars(chars);
  field_->entry()->set_max_width_chars(chars);
  range_.setTint(tu::rangeRed(t) ? tint::red : tint::dim);
  // Chips follow the number and not the press, so typing a preset by hand lights its chip, and
  // editing it afterwards turns the chip off.
  for (auto& c : chips_) c->setOn(c->value() == n);

  auto& store = Store::i();
  const bool days = tu::daysShown(t, store.active());
  // The row's texts are refreshed only when it is shown; a hidden row may keep old ones, as they
  // are set again before it reappears.
  if (days) {
    daysRow_->setTitle(tu::daysTitle(n, store.kind()));
    daysRow_->setSubtitle(tu::daysSubtitle(store.kind()));
  }
  daysRow_->set_visible(days);
  methods_.queue_draw();

  button_->setLabel(tu::payLabel(n));
  if (valid()) {
    button_->setAction([this] { submit(); });
  } else {
    button_->setAction({});
  }
}

// ---------------------------------------------------------------- waiting

WaitDialog::WaitDialog(std::int64_t amountRub, std::int64_t balanceBeforeCents)
    : Modal(Placement::Center, tu::waitTitle(amountRub), false),
      amount_(amountRub),
      before_(balanceBeforeCents),
      middle_(Gtk::ORIENTATION_HORIZONTAL, 0),
      spinner_(40, 3),
      done_("check-circle-fill", 56, tint::green),
      actions_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  title_.get_style_context()->add_class("kovra-dialog-title");
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  text_.get_style_context()->add_class("kovra-dialog-body");
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_max_width_chars(34);
  setLineHeight(text_, 1.4);
  middle_.set_halign(Gtk::ALIGN_CENTER);
  middle_.pack_start(spinner_, false, false);
  middle_.pack_start(done_, false, false);
  action_.get_style_context()->add_class("kovra-text-button");
  action_.set_relief(Gtk::RELIEF_NONE);
  action_.signal_clicked().connect([this] {
    timer_.stop();
    // Reads paid_ at the moment of the press: false while still waiting, true once the payment has
    // been seen.
    close(paid_);
  });
  actions_.set_halign(Gtk::ALIGN_END);
  actions_.pack_start(action_, false, false);
  body().set_spacing(16);
  body().pack_start(title_, false, false);
  body().pack_start(middle_, false, false);
  body().pack_start(text_, false, false);
  body().pack_start(actions_, false, false);
  // Keeps a show_all from showing the spinner and the tick together; sync shows exactly one of
  // them.
  spinner_.set_no_show_all(true);
  done_.set_no_show_all(true);
  sync();
  timer_.start(Topup::kPollEvery, [this] { tick(); });
}

// The timer's callback holds a bare `this`, so it must not fire once the dialog is being
// destroyed.
WaitDialog::~WaitDialog() { timer_.stop(); }

void WaitDialog::tick() {
  // Not guarded against each other: a slow answer does not hold up the next.
  scope_.spawn(poll(), "payment poll");
}

// Asks for the account once and compares balances. Several polls can be under way together, so
// each one checks on return whether its answer still matters.
Task<void> WaitDialog::poll() {
  auto alive = scope_.alive();
  Json me;
  try {
    me = co_await Api::me(scope_.token());
  } catch (const std::exception& e) {
    // The next tick asks again.
    g_debug("payment poll: %s", e.what());
    co_return;
  }
  // `alive` comes first because the other two conditions read the dialog itself, which may be
  // gone. The paid_ test lets only the first successful poll switch the dialog over.
  if (!alive || paid_ || closed()) co_return;
  // Both sides are in kopecks, and the balance has to be strictly higher: with 5000 before, an
  // answer of 5000 keeps waiting and 15000 counts as paid.
  if (jsonInt(me, "balance_cents", 0) > before_) {
    timer_.stop();
    paid_ = true;
    // As wide when paid as while waiting: the dialog keeps its place.
    if (const int w = body().get_allocated_width(); w > 1) body().set_size_request(w, -1);
    // Runs after the width has been fixed, since the paid text is much shorter and would otherwise
    // let the dialog shrink. A width of 1 or less means that the body has not been laid out yet,
    // so nothing is fixed then.
    sync();
  }
}

void WaitDialog::sync() {
  const std::string title = paid_ ? "Оплата получена" : tu::waitTitle(amount_);
  title_.set_text(title);
  // The accessible name is updated along with the visible title, so assistive tools are given the
  // same state as the screen.
  body().get_accessible()->set_name(title);
  text_.set_text(paid_ ? "Баланс пополнен"
                       : "Страница оплаты открыта в браузере. Отсканируйте QR-код приложением банка — "
                         "баланс обновится здесь сам.");
  spinner_.set_visible(!paid_);
  done_.set_visible(paid_);
  action_.set_label(paid_ ? "Готово" : "Закрыть");
  // Once paid, the focus goes to the closing button so that the keyboard can finish the dialog.
  // This is done only while the button is mapped.
  if (paid_ && action_.get_mapped()) action_.grab_focus();
}

}  // namespace kovra
