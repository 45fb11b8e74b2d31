/*
 * Shows the main VPN page and keeps it in step with the shared Store. The constructor builds the
 * widget tree once and then attaches listeners: sync() redraws the page from the store, while
 * syncStats() and syncClock() redraw just the traffic figures and the clock. Presses start store
 * operations, switch tabs or open the news; they do not change the look of the page themselves.
 * The speed row has its own small animation, driven by frame ticks, which sync() starts through
 * fadeSpeeds().
 */
#include "ui/screens/vpn_tab.h"

#include <gdkmm/frameclock.h>
#include <cmath>

#include "state/news.h"
#include "state/store.h"
#include "ui/kit/draw.h"
#include "ui/screens/news_screen.h"
#include "ui/screens/tariff.h"
#include "ui/screens/vpn_tab_view.h"
#include "ui/toolkit/navigator.h"

namespace kovra {

using namespace vpnview;

namespace {

// Makes a widget that needs no member of its own and hands its ownership to `keep`. The returned
// reference stays good when the vector grows, because the unique_ptr moves and the widget does
// not.
template <class T, class... A>
T& own(std::vector<std::unique_ptr<Gtk::Widget>>& keep, A&&... args) {
  auto w = std::make_unique<T>(std::forward<A>(args)...);
  T& ref = *w;
  keep.push_back(std::move(w));
  return ref;
}

constexpr int kPowerBlockHeight = 290;

}  // namespace

// ---------------------------------------------------------------- small pieces

SoftBadge::SoftBadge(std::string icon, Tint tint, int size)
    : FixedSquare(size), icon_(std::move(icon)), tint_(tint) {}

bool SoftBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const int size = side();
  // The widget may be given more room than side(), so the disc is centred in what was allocated.
  const double x = (get_allocated_width() - size) / 2.0, y = (get_allocated_height() - size) / 2.0;
  const Color c = tint_.get();
  // One colour serves twice: at 15% opacity for the disc, in full for the icon on it.
  c.apply(cr, 0.15);
  cr->arc(x + size / 2.0, y + size / 2.0, size / 2.0, 0, 2 * M_PI);
  cr->fill();
  // The icon takes nine sixteenths of the disc, rounded down: a size of 36 gives 20, which leaves
  // 8 on each side.
  const int is = size * 9 / 16;
  Icon::paint(cr, icon_, x + (size - is) / 2.0, y + (size - is) / 2.0, is, c, get_scale_factor());
  return false;
}

SpeedPill::SpeedPill(std::string word, std::string icon, Tint tint, const char* speedKey, const char* totalKey)
    : Glass(22, 0),
      word_(std::move(word)),
      speedKey_(speedKey),
      totalKey_(totalKey),
      row_(Gtk::ORIENTATION_HORIZONTAL, kGap),
      badge_(std::move(icon), tint, kBadge),
      texts_(Gtk::ORIENTATION_VERTICAL, 0),
      speed_("0 Б/с", 15, 700),
      total_("0 Б", 12, 400, tint::dim) {
  // Digits of equal width keep the figures from shifting as they change several times in a row.
  speed_.setTabularDigits(true);
  total_.setTabularDigits(true);
  for (TickerText* t : {&speed_, &total_}) {
    t->set_halign(Gtk::ALIGN_START);
    t->setXAlign(0);
    // Reserves a minimum width, so the text column does not grow and shrink with the number as
    // long as the text fits the slot.
    t->set_size_request(kTextSlot, -1);
  }
  texts_.pack_start(speed_, false, false);
  texts_.pack_start(total_, false, false);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(badge_, false, false);
  row_.pack_start(texts_, true, true);
  row_.set_margin_start(kMarginStart);
  row_.set_margin_end(kMarginEnd);
  row_.set_margin_top(7);
  row_.set_margin_bottom(7);
  pack_start(row_, true, true);
  set_size_request(kWidth, -1);
  set_valign(Gtk::ALIGN_CENTER);
  // Presents the pill to a screen reader as one label, whose name set() composes from the word and
  // both figures.
  get_accessible()->set_role(Atk::ROLE_LABEL);
  show_all();
  set(nlohmann::ordered_json::object());
}

void SpeedPill::set(const nlohmann::ordered_json& stats) {
  speed_.setText(speedText(stats, speedKey_));
  total_.setText(totalText(stats, totalKey_));
  const Glib::ustring name = speedLabel(word_, stats, speedKey_, totalKey_);
  // Setting an accessible name notifies assistive tools, so it is skipped when updated stats give
  // the same name.
  if (get_accessible()->get_name() != name) get_accessible()->set_name(name);
}

AccountTile::AccountTile(const Glib::ustring& caption, Action action)
    : Pressable(std::move(action), 24),
      caption_(caption),
      box_(Gtk::ORIENTATION_VERTICAL, 4),
      captionLabel_(caption, 13, 400, tint::dim),
      value_("", 22, 700),
      footer_("", 13, 400, tint::dim) {
  for (auto* l : {&captionLabel_, &value_, &footer_}) {
    l->set_halign(Gtk::ALIGN_START);
    l->set_ellipsize(Pango::ELLIPSIZE_END);
    l->set_xalign(0);
    box_.pack_start(*l, false, false);
  }
  box_.set_margin_start(16);
  box_.set_margin_end(16);
  box_.set_margin_top(14);
  box_.set_margin_bottom(14);
  add(box_);
  show_all();
}

void AccountTile::set(const Glib::ustring& value, const Glib::ustring& footer) {
  setText(value_, value);
  setText(footer_, footer);
  // A footer of a single blank counts as none in the spoken name: "Баланс" with "100 ₽" reads
  // "Баланс 100 ₽", without a trailing comma.
  setAccessibleName(caption_ + " " + value + (footer == " " ? Glib::ustring() : ", " + footer));
}

void AccountTile::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  C::watch(*this);
  draw::roundedRect(cr, 0, 0, width, height, 24);
  C::card().apply(cr);
  // The path is kept after the fill, so the pressed tint covers exactly the same rounded shape.
  cr->fill_preserve();
  if (pressed()) {
    C::fill().apply(cr);
    cr->fill_preserve();
  }
  // Drops the kept path, so that later drawing on this context does not start with it.
  cr->begin_new_path();
}

// ---------------------------------------------------------------- the page

VpnTab::VpnTab()
    : Page("VpnTab"),
      title_("", 28, 700),
      line_("", 17, 400, tint::dim),
      clock_("00:00:00", 17, 400, tint::dim),
      checkIcon_("gauge", 18, tint::accent),
      checkLabel_("", 14, 500),
      checkCountry_("", 14, 500),
      checkTail_("", 14, 500) {
  // Must come before the listeners and sync(): they use bell_, power_, the pills and other widgets
  // made here without checking for null.
  build();
  auto& s = Store::i();
  storeWatch_ = s.listen([this] { sync(); });
  statsWatch_ = s.stats.listen([this](const nlohmann::ordered_json&) { syncStats(); });
  tickWatch_ = s.tick.listen([this](const std::int64_t&) { syncClock(); });
  signal_map().connect([this] { syncClock(); });
  newsWatch_ = News::unread().listen([this](const int& n) { bell_->setCount(n); });
  sync();
}

VpnTab::~VpnTab() {
  // A running fade calls back into this page, so it has to be removed. The id is zero when no fade
  // is running.
  if (fadeTick_) remove_tick_callback(fadeTick_);
}

void VpnTab::build() {
  auto& k = keep_;
  PageScaffold::Options o;
  // The scaffold hands over `done` to learn when the pull is over; refreshThen() calls it after
  // the store has refreshed.
  o.refresh = [this](std::function<void()> done) { scope().spawn(refreshThen(std::move(done)), "pull refresh"); };
  scaffold_ = std::make_unique<PageScaffold>(std::move(o));

  // Header.
  auto& header = own<Gtk::Box>(k, Gtk::ORIENTATION_HORIZONTAL, 10);
  auto& logo = own<AppIcon>(k, 36, false);
  auto& word = own<StyledLabel>(k, "KOVRA", 22, 800);
  word.setLetterSpacing(-0.4);
  bell_ = std::make_unique<GlassButton>("bell", "Уведомления", [this] {
    // Without a navigator the press does nothing.
    if (auto* nav = navigator()) nav->push(std::make_unique<NewsScreen>());
  }, News::unread()());
  header.pack_start(logo, false, false);
  header.pack_start(word, false, false);
  header.pack_end(*bell_, false, false);
  header.set_margin_bottom(8);
  column_.pack_start(header, false, false);

  // Speeds.
  down_ = std::make_unique<SpeedPill>("Загрузка", "arrow-down", tint::green, "down", "downTotal");
  up_ = std::make_unique<SpeedPill>("Отдача", "arrow-up", tint::accent, "up", "upTotal");
  speeds_.pack_start(*down_, false, false);
  speeds_.pack_start(*up_, false, false);
  speeds_.set_halign(Gtk::ALIGN_CENTER);
  speeds_.set_size_request(-1, kSpeedRowHeight);
  // Opacity, unlike hiding, leaves the height of the row in the layout.
  speeds_.set_opacity(0);
  column_.pack_start(speeds_, false, false);

  // Power block.
  halo_ = std::make_unique<Halo>(kPowerBlockHeight);
  // Spawned on the store rather than in the scope of this page, so the page does not own the
  // running task. The activation buttons and the connection check do the same.
  power_ = std::make_unique<PowerButton>([] { Store::i().spawn(Store::i().toggle(), "toggle"); });
  // The halo is the main child and so sets the size of the block; the button lies on top of it.
  powerBlock_.add(*halo_);
  powerBlock_.add_overlay(*power_);
  column_.pack_start(powerBlock_, false, false);

  title_.setLetterSpacing(-0.5);
  title_.set_halign(Gtk::ALIGN_CENTER);
  // "Не удалось подключиться" in the large type is wider than the narrowest
  // window: it takes two lines there.
  title_.set_justify(Gtk::JUSTIFY_CENTER);
  title_.set_xalign(0.5);
  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  column_.pack_start(title_, false, false);
  line_.set_justify(Gtk::JUSTIFY_CENTER);
  line_.set_halign(Gtk::ALIGN_CENTER);
  line_.set_line_wrap(true);
  line_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  line_.set_lines(3);
  line_.set_ellipsize(Pango::ELLIPSIZE_END);
  // Wide enough for "Нажмите на кнопку, чтобы включить" on one line; an
  // error text wraps at a readable width.
  line_.set_max_width_chars(44);
  line_.set_margin_top(6);
  // Visibility belongs to sync(). Without this flag the show_all() on the column at the end of
  // build() would reveal the line; the clock, the check pill, the tiles and the activation card
  // carry it for the same reason.
  line_.set_no_show_all(true);
  column_.pack_start(line_, false, false);
  clock_.setTabularDigits(true);
  clock_.set_halign(Gtk::ALIGN_CENTER);
  clock_.set_margin_top(6);
  clock_.set_no_show_all(true);
  column_.pack_start(clock_, false, false);

  // The connection-check pill keeps its slot when hidden.
  checkRow_.pack_start(checkIcon_, false, false);
  checkRow_.pack_start(checkSpinner_, false, false);
  checkRow_.pack_start(checkLabel_, false, false);
  checkRow_.pack_start(checkCountry_, false, false);
  checkRow_.pack_start(checkTail_, false, false);
  checkRow_.set_spacing(0);
  checkIcon_.set_margin_end(8);
  checkSpinner_.set_margin_end(8);
  checkIcon_.set_no_show_all(true);
  checkSpinner_.set_no_show_all(true);
  checkCountry_.set_no_show_all(true);
  checkTail_.set_no_show_all(true);
  // One line, always: the result names the server's country, and a long one
  // is what gives way in a narrow window ("… · Нидерл… · 11 мс").
  checkLabel_.set_single_line_mode(true);
  checkCountry_.set_single_line_mode(true);
  checkTail_.set_single_line_mode(true);
  checkCountry_.set_ellipsize(Pango::ELLIPSIZE_END);
  checkRow_.set_margin_start(14);
  checkRow_.set_margin_end(16);
  checkRow_.set_valign(Gtk::ALIGN_CENTER);
  auto& glass = own<Glass>(k, checkRow_, kPillSlot / 2.0, 0);
  glass.set_size_request(-1, kPillSlot);
  checkPill_ = std::make_unique<Pressable>(glass, [] {
    auto& s = Store::i();
    // A press while a check is running starts no second one.
    if (!s.checking) s.spawn(s.checkConnection(), "connection check");
  }, kPillSlot / 2.0);
  checkPill_->set_halign(Gtk::ALIGN_CENTER);
  checkPill_->set_no_show_all(true);
  // The column's show_all() skips the pill because of its flag and never reaches what is inside,
  // so the contents are shown here.
  glass.show_all();
  pillSlot_.set_size_request(-1, kPillSlot);
  pillSlot_.set_halign(Gtk::ALIGN_CENTER);
  pillSlot_.pack_start(*checkPill_, false, false);
  pillSlot_.set_margin_top(14);
  column_.pack_start(pillSlot_, false, false);

  // Server card.
  serverBadge_ = std::make_unique<ServerBadge>(nullptr, 36);
  serverPing_ = std::make_unique<PingText>();
  GroupRow::Options row;
  // The row gets bare pointers: the badge and the ping remain owned by the page, and sync()
  // updates them directly.
  row.leading = serverBadge_.get();
  row.title = "Нет серверов";
  row.subtitle = "Сервер";
  row.trailing = serverPing_.get();
  row.action = [] { Store::i().tab.set(1); };
  row.minHeight = 70;
  row.titleWeight = 600;
  serverRow_ = std::make_unique<GroupRow>(row);
  serverCard_ = std::make_unique<Group>(60);
  serverCard_->addRow(*serverRow_);
  serverCard_->set_margin_top(24);
  column_.pack_start(*serverCard_, false, false);

  // Account.
  balance_ = std::make_unique<AccountTile>("Баланс", [] { Store::i().tab.set(2); });
  tariff_ = std::make_unique<AccountTile>("Тариф", [] { Store::i().tab.set(2); });
  // Both tiles get the same width, whatever the length of their texts.
  tiles_.set_homogeneous(true);
  tiles_.pack_start(*balance_, true, true);
  tiles_.pack_start(*tariff_, true, true);
  tiles_.set_margin_top(12);
  tiles_.set_no_show_all(true);
  column_.pack_start(tiles_, false, false);

  auto& act = own<Gtk::Box>(k, Gtk::ORIENTATION_VERTICAL, 10);
  auto& actTitle = own<StyledLabel>(k, "Активируйте подписку", 19, 700);
  actTitle.set_halign(Gtk::ALIGN_START);
  auto& actText = own<StyledLabel>(k, "Оплата списывается с баланса раз в сутки, отключить можно в любой момент.", 15,
                                   400, tint::dim);
  actText.set_line_wrap(true);
  actText.set_xalign(0);
  actText.set_margin_bottom(4);
  // The labels of these two buttons spell the price out as text. They do not follow
  // Tariff::price() and have to be changed together with it.
  auto& base = own<PrimaryButton>(k, "Базовый — 5 ₽ в день",
                                  [] { Store::i().spawn(Store::i().activate(Tariff::kBase), "activate"); });
  auto& plus = own<SecondaryButton>(k, "Plus — 7 ₽ в день",
                                    [] { Store::i().spawn(Store::i().activate(Tariff::kPlus), "activate"); });
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&actTitle, &actText, &base, &plus})
    act.pack_start(*w, false, false);
  act.set_margin_start(20);
  act.set_margin_end(20);
  act.set_margin_top(20);
  act.set_margin_bottom(20);
  activation_ = std::make_unique<Group>(16);
  activation_->addRow(act);
  activation_->set_margin_top(12);
  activation_->set_no_show_all(true);
  act.show_all();
  column_.pack_start(*activation_, false, false);

  column_.show_all();
  width_.add(column_);
  scaffold_->addContent(width_);
  width_.show();
  // The page has no title: the header row above is its top.
  scaffold_->content().set_margin_top(0);
  setContent(*scaffold_);
}

Task<void> VpnTab::refreshThen(std::function<void()> done) {
  // Taken before the wait, because the page may be gone when the refresh ends. `alive` and `done`
  // live in the coroutine, so they can still be read then, but `done` is called only for a living
  // page.
  auto alive = scope().alive();
  co_await Store::i().refresh();
  if (alive) done();
}

// Redraws everything from the current store values and relies on nothing from the previous call,
// so it may run at any time after build() and any number of times.
void VpnTab::sync() {
  auto& s = Store::i();
  const VpnState st = s.state;
  const bool connected = st == VpnState::Connected;

  power_->setLook(powerOf(st));
  power_->setAccessibleName(powerLabel(st));
  halo_->setConnected(connected);
  setText(title_, vpnview::stateTitle(st));
  title_.setTint(stateTitleTint(st));
  setText(line_, vpnview::stateLine(st, s.error));
  // The line and the clock take turns: the clock while connected, the line in every other state.
  line_.set_visible(!connected);
  clock_.set_visible(connected);
  syncClock();

  checkPill_->set_visible(connected);
  const Check look = checkLook(s.checking, s.checkText, s.checkOk);
  // The spinner and the icon share one place, and exactly one of them is visible.
  checkSpinner_.set_visible(look == Check::Busy);
  checkIcon_.set_visible(look != Check::Busy);
  if (look == Check::Ok) {
    checkIcon_.setName("check-circle-fill");
    checkIcon_.setTint(tint::green);
  } else if (look == Check::Failed) {
    checkIcon_.setName("error");
    checkIcon_.setTint(tint::red);
  } else {
    checkIcon_.setName("gauge");
    checkIcon_.setTint(tint::accent);
  }
  const std::string text = checkText(s.checking, s.checkText);
  // The text is cut into three labels so that the middle one alone can shrink while the head and
  // the tail stay whole.
  const auto parts = pillParts(text);
  checkLabel_.set_text(parts.head);
  // Without a country to give way, the text itself does.
  checkLabel_.set_ellipsize(parts.middle.empty() ? Pango::ELLIPSIZE_END : Pango::ELLIPSIZE_NONE);
  checkCountry_.set_text(parts.middle);
  checkCountry_.set_visible(!parts.middle.empty());
  checkTail_.set_text(parts.tail);
  checkTail_.set_visible(!parts.tail.empty());
  // The name takes the undivided text, so a screen reader gets the whole result even when a label
  // is shortened on the screen.
  checkPill_->setAccessibleName(text);
  fadeSpeeds(connected);
  syncStats();

  const auto current = s.current();
  serverBadge_->setServer(current ? &*current : nullptr);
  serverRow_->setTitle(serverTitle(current));
  // The server is dereferenced on the word of serverPingShown(), which therefore has to be false
  // when there is none.
  if (serverPingShown(current)) serverPing_->setServer(*current);
  else serverPing_->clear();

  const bool tiles = tilesShown(s.me, s.active());
  // The tiles and the activation card exclude each other. The tiles are filled below even while
  // hidden, so they are up to date when they appear.
  tiles_.set_visible(tiles);
  activation_->set_visible(!tiles);
  balance_->set(balanceValue(s.me), balanceFooter(s.sub()));
  const std::string kind = s.kind();
  tariff_->set(Tariff::name(kind), tariffFooter(kind));
  bell_->setCount(News::unread()());
}

void VpnTab::syncStats() {
  // Both pills get the same object, and each picks its figures by the keys it was made with.
  const auto& stats = Store::i().stats();
  down_->set(stats);
  up_->set(stats);
}

void VpnTab::syncClock() {
  // A tab that is not on the screen has nothing to redraw; it catches up
  // when it is mapped again.
  if (get_mapped() && Store::i().on()) clock_.setText(Store::i().elapsed());
}

// The speed row fades rather than collapsing, so the button never jumps.
void VpnTab::fadeSpeeds(bool shown) {
  const double target = shown ? 1 : 0;
  // sync() asks for the same target again and again; returning here lets a running fade go on
  // instead of restarting it.
  if (target == speedsTarget_) return;
  speedsTarget_ = target;
  // A new fade starts from the opacity on the screen: one reversed at 0.4 goes from 0.4 down to 0,
  // without a jump.
  speedsFrom_ = speedsShown_;
  // Zero means that the start is not known yet; the next tick fills in its own frame time.
  fadeStart_ = 0;
  // A page that is not on the screen takes the final opacity at once, with no animation.
  if (!get_mapped()) {
    speedsShown_ = target;
    speeds_.set_opacity(target);
    return;
  }
  // A callback already running is kept: it reads the target and the start from the fields, so it
  // turns to the new fade by itself.
  if (!fadeTick_) fadeTick_ = add_tick_callback(sigc::mem_fun(*this, &VpnTab::fadeTick));
}

bool VpnTab::fadeTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (!fadeStart_) fadeStart_ = now;
  // Frame time is in microseconds and kFadeMs in milliseconds, hence the factor of 1000. The cap
  // at 1 keeps a late frame from overshooting the target.
  const double t = std::min(1.0, (now - fadeStart_) / (kFadeMs * 1000.0));
  // Linear between the two ends: from 0.4 to 0, half the time gives 0.2.
  speedsShown_ = speedsFrom_ + (speedsTarget_ - speedsFrom_) * t;
  speeds_.set_opacity(speedsShown_);
  if (t >= 1) {
    // Returning false removes the callback, so its id is cleared too. A stale id would keep
    // fadeSpeeds() from starting the next fade and make the destructor remove a callback that no
    // longer exists.
    fadeTick_ = 0;
    return false;
  }
  return true;
}

}  // namespace kovra
