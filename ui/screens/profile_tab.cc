/*
 * Builds the account page and keeps its widgets in step with the Store, the unread-news counter
 * and the connection mode. The constructor runs build() once and then subscribes; a notification
 * leads to sync(), which copies values and shows or hides rows. Row presses start coroutines:
 * those tied to the page run in its scope(), while work that may outlast it is spawned on the
 * Store. Mode switching keeps its flag and change counter in one process-wide ModeState, so both
 * rows and the section follow the same switch.
 */
#include "ui/screens/profile_tab.h"

#include <cmath>

#include <glibmm/main.h>

#include "platform/device.h"
#include "platform/process_wide.h"
#include "platform/settings.h"
#include "service/api_hosts.h"
#include "state/news.h"
#include "state/store.h"
#include "ui/kit/draw.h"
#include "ui/screens/desktop_apps_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/history_screen.h"
#include "ui/screens/news_screen.h"
#include "ui/screens/profile_view.h"
#include "ui/screens/referral_screen.h"
#include "ui/screens/report_screen.h"
#include "ui/screens/tariff.h"
#include "ui/screens/topup.h"
#include "ui/screens/update_context.h"
#include "ui/toolkit/guard.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/toast.h"
#include "ui/toolkit/window_control.h"
#include "update/updater.h"

namespace kovra {

using namespace profileview;

namespace {

// Builds a widget, gives its ownership to `keep` and returns a plain reference for the layout
// code. The reference stays valid when the vector grows, since only the unique_ptrs move, not the
// widgets.
template <class T, class... A>
T& own(std::vector<std::unique_ptr<Gtk::Widget>>& keep, A&&... args) {
  auto w = std::make_unique<T>(std::forward<A>(args)...);
  T& ref = *w;
  keep.push_back(std::move(w));
  return ref;
}

// The account card's 56-unit round tile with a person.
class Avatar : public FixedSquare {
 public:
  Avatar() : FixedSquare(56) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    C::watch(*this);
    const double s = side(), x = (get_allocated_width() - s) / 2, y = (get_allocated_height() - s) / 2;
    C::brand.apply(cr);
    cr->arc(x + s / 2, y + s / 2, s / 2, 0, 2 * M_PI);
    cr->fill();
    const int is = 30;
    Icon::paint(cr, "person-fill", x + (s - is) / 2, y + (s - is) / 2, is, C::white, get_scale_factor());
    return false;
  }
};

// A dialog whose last action is the default one: it has the focus when the
// dialog appears, so Enter chooses it.
class DefaultLastDialog : public Dialog {
 public:
  using Dialog::Dialog;
  void focusFirst() override {
    auto b = buttons();
    if (!b.empty()) b.back()->grab_focus();
    else Dialog::focusFirst();
  }
};

// `changed` carries no data of its own: listeners ignore the number and read the mode and
// `switching` afresh. The flag must therefore be written before the counter is raised.
struct ModeState {
  Notifier<int> changed{0};
  bool switching = false;
};

ModeState& modeState() {
  static ModeState s;
  return s;
}

void bump() { modeState().changed.set(modeState().changed() + 1); }

// Turns a failed switch into a warning and a toast instead of letting the exception reach set().
// If it passed through, set() would skip clearing `switching` and both rows would stay disabled.
Task<void> switchTo(bool proxy) {
  try {
    co_await Store::i().vpn().switchMode(proxy);
  } catch (const std::exception& e) {
    g_warning("mode not switched: %s", e.what());
    toast("Не удалось сменить режим");
  }
}

}  // namespace

// ---------------------------------------------------------------- mode rows

Notifier<int>& ModeRow::changed() { return modeState().changed; }

bool ModeRow::switching() { return modeState().switching; }

void ModeRow::resetForTest() {
  modeState().switching = false;
  modeState().changed.set(0);
}

namespace {
// Prepares the options for the base-class constructor, which runs before ModeRow has any members
// of its own; the tile is therefore left out here and attached in the constructor body.
GroupRow::Options modeRow(bool proxy) {
  const ModeLook look = modeLook(proxy);
  GroupRow::Options o;
  o.title = look.title;
  o.subtitle = look.subtitle;
  o.chevron = false;
  o.minHeight = 60;
  return o;
}
}  // namespace

ModeRow::ModeRow(bool proxy) : GroupRow(modeRow(proxy)), proxy_(proxy), tile_(modeLook(proxy).icon, Tint(modeLook(proxy).tile)) {
  setLeading(&tile_);
  switch_.get_style_context()->add_class("kovra-green");
  // The row is the keyboard's stop; the switch only takes the pointer.
  switch_.set_can_focus(false);
  switch_.get_accessible()->set_name(modeLook(proxy).title);
  // Runs before GTK's default handler, which would accept the new position by setting the switch's
  // state. Returning true stops that handler, so the knob may move but the state stays put until
  // sync(). Returning false while syncing_ is set lets the default go on and keeps the program's
  // own update from being taken for a request.
  switch_.signal_state_set().connect(
      [this](bool on) {
        if (syncing_) return false;
        request(requestedMode(proxy_, on));
        // The switch shows the mode in force until a switch has happened.
        Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
          if (alive.lock()) sync();
        });
        return true;
      },
      false);
  setTrailing(&switch_);
  setAction([this] { request(requestedMode(proxy_, !switch_.get_state())); });
  watch_ = changed().listen([this](const int&) { sync(); });
  sync();
}

void ModeRow::request(bool proxy) { detach(set(proxy), "mode switch"); }

// While connected the user has to confirm; otherwise the switch starts at once. The row is used
// only before the first suspension, to find the navigator; `m` refers to static state and stays
// valid after the row is destroyed.
Task<void> ModeRow::set(bool proxy) {
  auto& m = modeState();
  if (m.switching) co_return;
  if (Store::i().on()) {
    Navigator* nav = Navigator::of(*this, true);
    if (!nav) co_return;
    auto dialog = std::make_unique<DefaultLastDialog>(
        confirmTitle(proxy), confirmText(proxy),
        std::vector<Dialog::Action>{{"Отмена", false}, {"Включить", true}});
    auto answer = co_await showModal<bool>(*nav, std::move(dialog));
    // From here on nothing touches the row: the switch goes on if the tab is
    // left meanwhile.
    if (!answer || !*answer) co_return;
    // The flag is not set while the dialog is open, so another request may have begun a switch in
    // the meantime; this second check keeps two from running together.
    if (m.switching) co_return;
  }
  // The flag changes before bump() both times: the first pass disables the rows, the second
  // enables them and reads the mode in force, which after a failure may still be the old one.
  m.switching = true;
  bump();
  co_await switchTo(proxy);
  m.switching = false;
  bump();
}

// A row is on when the mode in force is its own, so exactly one of the two is on: in proxy mode
// proxyMode() is true, which equals proxy_ in the proxy row only.
void ModeRow::sync() {
  const bool on = Store::i().vpn().proxyMode() == proxy_;
  // set_active() can emit state-set, the same signal as a user's click; without the flag it would
  // reach request() and ask for a mode switch nobody wanted.
  syncing_ = true;
  switch_.set_active(on);
  switch_.set_state(on);
  syncing_ = false;
  set_sensitive(!switching());
  get_accessible()->set_description(std::string(modeLook(proxy_).subtitle) + (on ? ", включён" : ", выключен"));
}

ModeSection::ModeSection(std::function<void()> openApps) : Group(60), appsTile_("grid", Tint(kTeal)) {
  GroupRow::Options o;
  o.leading = &appsTile_;
  o.title = "Программы";
  o.action = std::move(openApps);
  apps_ = std::make_unique<GroupRow>(o);
  addRow(tunnel_);
  addRow(proxy_);
  addRow(*apps_);
  // The order matters: show_all() reveals the children inside the apps row, then the flag keeps a
  // later show_all() on a parent, such as the page's column, from revealing the row in tunnel
  // mode.
  show_all();
  apps_->set_no_show_all(true);
  watch_ = ModeRow::changed().listen([this](const int&) { sync(); });
  sync();
}

// Updates just the apps row; the mode rows listen to the counter themselves. The number of direct
// apps is read only in proxy mode, as the row is hidden otherwise.
void ModeSection::sync() {
  auto& vpn = Store::i().vpn();
  const bool proxy = vpn.proxyMode();
  apps_->set_visible(proxy);
  if (proxy) apps_->setSubtitle(appsSubtitle(vpn.directApps().size()));
  apps_->set_sensitive(!ModeRow::switching());
  queue_draw();
}

// ---------------------------------------------------------------- count badge

CountBadge::CountBadge(int n) : n_(std::max(0, n)) {
  set_has_window(false);
  get_accessible()->set_role(Atk::ROLE_LABEL);
  setCount(n);
}

// A negative count is shown as 0. The new number may need a wider pill, as when 9 becomes 10, so a
// resize is queued and not just a redraw.
void CountBadge::setCount(int n) {
  n_ = std::max(0, n);
  get_accessible()->set_name(std::to_string(n_));
  queue_resize();
}

// A text 7 pixels wide needs 7 + 16 = 23 and is raised to 24, a circle; one of 15 gives 31, a
// pill. The const_cast is there because textLayout() takes a non-const widget.
int CountBadge::widthFor() const {
  // 13-unit bold digits with 8 units each side, never narrower than tall.
  auto layout = draw::textLayout(*const_cast<CountBadge*>(this), std::to_string(n_), 13, 700);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  return std::max(24, w + 16);
}

Gtk::SizeRequestMode CountBadge::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
void CountBadge::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = widthFor(); }
void CountBadge::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = 24; }
void CountBadge::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = 24;
}
void CountBadge::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = widthFor();
}

// Draws the pill at its own size in the middle of the allocation, so a taller one does not stretch
// it: with a height of 60, y = (60 - 24) / 2 = 18.
bool CountBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double bw = widthFor(), bh = 24, x = (w - bw) / 2, y = (h - bh) / 2;
  draw::roundedRect(cr, x, y, bw, bh, bh / 2);
  C::badgeRed.apply(cr);
  cr->fill();
  auto layout = draw::textLayout(*this, std::to_string(n_), 13, 700);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  C::white.apply(cr);
  cr->move_to(x + (bw - tw) / 2, y + (bh - th) / 2);
  layout->show_in_cairo_context(cr);
  return false;
}

// ---------------------------------------------------------------- the tab

ProfileTab::ProfileTab() : Page("ProfileTab"), balanceValue_("—", 44, 700), days_("", 15, 400, tint::dim) {
  // The rows have to exist before sync() can write to them, so build() comes before the listeners
  // and the first sync().
  build();
  storeWatch_ = Store::i().listen([this] { sync(); });
  newsWatch_ = News::unread().listen([this](const int&) { sync(); });
  sync();
}

ProfileTab::~ProfileTab() = default;

std::unique_ptr<CountBadge> ProfileTab::count(int n) { return std::make_unique<CountBadge>(n); }

Navigator* ProfileTab::root() { return Navigator::of(*this, true); }

Group& ProfileTab::section(const char* title, int indent) {
  auto& header = own<SectionHeader>(keep_, title);
  header.set_halign(Gtk::ALIGN_START);
  header.set_margin_top(24);
  header.set_margin_bottom(8);
  header.set_margin_start(4);
  column_.pack_start(header, false, false);
  auto& group = own<Group>(keep_, indent);
  column_.pack_start(group, false, false);
  return group;
}

GroupRow& ProfileTab::addRow(Group& group, const char* icon, std::uint32_t colour, const Glib::ustring& title,
                             Pressable::Action action, const Glib::ustring& subtitle, const Glib::ustring& value) {
  GroupRow::Options o;
  o.leading = &own<IconTile>(keep_, icon, Tint(colour));
  o.title = title;
  o.subtitle = subtitle;
  o.value = value;
  o.action = std::move(action);
  auto& row = own<GroupRow>(keep_, o);
  group.addRow(row);
  rows_.push_back(&row);
  return row;
}

void ProfileTab::build() {
  auto& k = keep_;
  bell_ = std::make_unique<GlassButton>("bell", "Уведомления", [this] { openNews(); }, News::unread()());
  PageScaffold::Options o;
  o.title = "Профиль";
  o.actions = {bell_.get()};
  o.refresh = [this](std::function<void()> done) { scope().spawn(refreshThen(std::move(done)), "pull refresh"); };
  scaffold_ = std::make_unique<PageScaffold>(std::move(o));

  // 1. The account.
  GroupRow::Options acc;
  acc.leading = &own<Avatar>(k);
  acc.titleWeight = 600;
  acc.minHeight = 80;
  acc.chevron = false;
  accountRow_ = std::make_unique<GroupRow>(acc);
  auto& accountCard = own<Group>(k, 84);
  accountCard.addRow(*accountRow_);
  column_.pack_start(accountCard, false, false);

  // 2. The balance.
  auto& balanceBox = own<Gtk::Box>(k, Gtk::ORIENTATION_VERTICAL, 4);
  auto& caption = own<StyledLabel>(k, "Баланс", 15, 500, tint::dim);
  caption.set_halign(Gtk::ALIGN_START);
  balanceValue_.setTabularDigits(true);
  balanceValue_.set_halign(Gtk::ALIGN_START);
  balanceValue_.set_ellipsize(Pango::ELLIPSIZE_END);
  balanceValue_.set_xalign(0);
  days_.set_halign(Gtk::ALIGN_START);
  days_.set_xalign(0);
  days_.set_line_wrap(true);
  days_.set_no_show_all(true);
  auto& buttons = own<Gtk::Box>(k, Gtk::ORIENTATION_HORIZONTAL, 10);
  buttons.set_margin_top(12);
  auto& topupButton = own<PrimaryButton>(k, "Пополнить", [this] { scope().spawn(topUp(), "top-up"); }, "plus");
  auto& historyButton =
      own<SecondaryButton>(k, "История", [this] { openOnTop(std::make_unique<HistoryScreen>(), false); });
  // The main action takes the room; in the narrowest window two equal
  // halves would cut its label short.
  historyButton.set_hexpand(false);
  buttons.pack_start(topupButton, true, true);
  buttons.pack_start(historyButton, false, false);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&caption, &balanceValue_, &days_, &buttons})
    balanceBox.pack_start(*w, false, false);
  balanceBox.set_margin_start(20);
  balanceBox.set_margin_end(20);
  balanceBox.set_margin_top(18);
  balanceBox.set_margin_bottom(20);
  auto& balanceCard = own<Group>(k, 16);
  balanceCard.addRow(balanceBox);
  balanceCard.set_margin_top(12);
  column_.pack_start(balanceCard, false, false);

  // 3. The subscription.
  auto& sub = section("Подписка");
  auto tariff = [this] { scope().spawn(changeTariff(), "tariff change"); };
  tariffRow_ = &addRow(sub, "shield-fill", kBlue, "Тариф", tariff);
  plusRow_ = &addRow(sub, "star", kPurple, "Перейти на Plus", tariff, "7 ₽/день · Живые Серверы для мобильной сети");
  devicesRow_ = &addRow(sub, "devices", kTeal, "Устройства", [this] { openDevices(); });
  activateBaseRow_ = &addRow(
      sub, "shield-fill", kBlue, "Подключить Базовый",
      [] { Store::i().spawn(Store::i().activate("base"), "activate"); }, {}, "5 ₽/день");
  activatePlusRow_ = &addRow(
      sub, "star", kPurple, "Подключить Plus", [] { Store::i().spawn(Store::i().activate("base+lte"), "activate"); },
      "7 ₽/день · с Живыми Серверами");
  // sync() shows either the tariff rows or the activation rows. Without this flag a show_all() on
  // a parent would put both sets on the page together until the next sync().
  for (auto* r : {tariffRow_, plusRow_, devicesRow_, activateBaseRow_, activatePlusRow_}) r->set_no_show_all(true);

  // 4. The connection mode.
  auto& vpnHeader = own<SectionHeader>(k, "VPN");
  vpnHeader.set_halign(Gtk::ALIGN_START);
  vpnHeader.set_margin_top(24);
  vpnHeader.set_margin_bottom(8);
  vpnHeader.set_margin_start(4);
  column_.pack_start(vpnHeader, false, false);
  modes_ = std::make_unique<ModeSection>([this] { scope().spawn(openApps(), "bypass list"); });
  column_.pack_start(*modes_, false, false);

  // 5. More.
  auto& more = section("Ещё");
  addRow(more, "code", kGrey, "Открытые компоненты", guarded("link Открытые компоненты", [this] { openLink(apiBase() + "/open-source.html"); }));
  inviteRow_ = &addRow(more, "gift", kGreen, "Пригласить друга", [this] { openReferral(); });
  newsRow_ = &addRow(more, "bell-fill", kRed, "Уведомления", [this] { openNews(); });
  newsBadge_ = count(0);
  newsRow_->setTrailing(newsBadge_.get());
  newsBadge_->set_no_show_all(true);
  addRow(
      more, "report", kOrange, "Отчёт в поддержку", [this] { openOnTop(std::make_unique<ReportScreen>(), true); },
      "Описание проблемы и данные о подключении — одной кнопкой");
  addRow(more, "chat", kOrangeRed, "Поддержка", guarded("link Поддержка", [this] { openLink(Settings::get().supportLink); }));
  addRow(more, "send", kTelegramBlue, "Бот в Telegram", guarded("link Бот в Telegram", [this] { openLink(Settings::get().botLink); }), {},
         "@durudari");

  // 6. The program.
  auto& app = section("Приложение");
  auto& update = addRow(app, "download", kGrey, "Проверить обновления", [this] {
    scope().spawn(Updater::check(PageUpdateContext::of(*this), true), "update check");
  }, {}, Device::kVersion);
  update.setChevron(false);

  // 7. Sign-out.
  GroupRow::Options out;
  out.title = "Выйти из аккаунта";
  out.centered = true;
  out.titleTint = tint::red;
  out.action = [this] { scope().spawn(logout(), "logout"); };
  auto& outRow = own<GroupRow>(k, out);
  // This row is made without addRow(), which has no way to ask for a centred red title, so it is
  // entered in rows_ by hand for row() to find.
  rows_.push_back(&outRow);
  auto& outCard = own<Group>(k, 16);
  outCard.addRow(outRow);
  outCard.set_margin_top(28);
  column_.pack_start(outCard, false, false);

  // 8. The note.
  auto& note = own<Footnote>(k, "Светлая или тёмная тема включается вместе с телефоном", Gtk::JUSTIFY_CENTER);
  note.set_halign(Gtk::ALIGN_CENTER);
  note.set_margin_top(16);
  column_.pack_start(note, false, false);

  column_.show_all();
  width_.add(column_);
  scaffold_->addContent(width_);
  width_.show();
  setContent(*scaffold_);
}

// Searches the rows added through addRow() and the sign-out row, hidden ones included; the account
// card and the mode section are not in the list. The first match wins, and no match gives nullptr.
GroupRow* ProfileTab::row(const Glib::ustring& title) const {
  for (auto* r : rows_)
    if (r->title() == title) return r;
  return nullptr;
}

void ProfileTab::balance() {
  auto& s = Store::i();
  balanceValue_.set_text(balanceText(s.me));
  const std::string days = daysLine(s.active(), s.sub());
  days_.set_text(days);
  days_.set_visible(!days.empty());
}

void ProfileTab::sync() {
  auto& s = Store::i();
  accountRow_->setTitle(profileview::accountTitle(s.me));
  accountRow_->setSubtitle(accountSubtitle(s.me));
  balance();

  const std::string kind = s.kind();
  // One flag picks the set of subscription rows. With the account loaded and no active
  // subscription it is false: both activation rows show and the other three hide. With Plus active
  // it is true, and the upgrade row hides along with the activation rows.
  const bool tariffs = tariffRowsShown(s.me, s.active());
  tariffRow_->set_visible(tariffs);
  tariffRow_->setValue(tariffValue(kind));
  plusRow_->set_visible(tariffs && !plus(kind));
  devicesRow_->set_visible(tariffs);
  activateBaseRow_->set_visible(!tariffs);
  activatePlusRow_->set_visible(!tariffs);

  inviteRow_->setValue(inviteValue(s.me));
  const int unread = News::unread()();
  bell_->setCount(unread);
  newsBadge_->setCount(unread);
  newsBadge_->set_visible(unread >= 1);
  // The badge is drawn inside the row, which a screen reader reads as one
  // control: the count goes into the row's description.
  newsRow_->get_accessible()->set_description(unread >= 1 ? std::to_string(unread) : "");
  modes_->sync();
}

// `done` belongs to the scaffold's pull gesture, so it may run only while the page still exists.
// The token is taken before the await, when the page is certain to be there.
Task<void> ProfileTab::refreshThen(std::function<void()> done) {
  auto alive = scope().alive();
  co_await Store::i().refresh();
  if (alive) done();
}

Task<void> ProfileTab::changeTariff() {
  auto& st = Store::i();
  auto kind = co_await Tariff::change(*this, st.balanceCents(), st.kind());
  if (kind) co_await Store::i().refresh();
}

namespace {
// The money may reach the balance a little after the payment was seen.
Task<void> refreshLater() {
  // sleep() takes a Cancel; this local one is never triggered here, so the 20-second wait runs to
  // its end.
  Cancel never;
  co_await sleep(Ms(20000), never);
  co_await Store::i().refresh(true);
}
}  // namespace

// The first refresh runs whether or not a payment was made; a payment adds the delayed one.
Task<void> ProfileTab::topUp() {
  const bool paid = co_await Topup::start(*this, Store::i().balanceCents());
  if (paid) toast("Оплата прошла — баланс обновится в течение минуты");
  co_await Store::i().refresh();
  // Even when the tab has gone meanwhile.
  if (paid) Store::i().spawn(refreshLater(), "refresh after a payment");
}

// panelUserId() returns an empty string when neither the link nor the subscription holds an id,
// and the screen is built only with a non-empty one.
void ProfileTab::openDevices() {
  const std::string panel = panelUserId(Store::i().sub());
  if (panel.empty()) {
    toast("Устройства появятся после активации подписки");
    return;
  }
  openOnTop(std::make_unique<DevicesScreen>(panel), true);
}

void ProfileTab::openReferral() {
  auto ref = referral(Store::i().me);
  if (!ref) {
    toast("Загрузка… попробуйте через секунду");
    return;
  }
  openOnTop(std::make_unique<ReferralScreen>(*ref), true);
}

void ProfileTab::openNews() { openOnTop(std::make_unique<NewsScreen>(), true); }

// push() hands back a completion that awaitClose() waits on in the page's scope. With no navigator
// the unopened page is simply destroyed with its unique_ptr.
void ProfileTab::openOnTop(std::unique_ptr<Page> page, bool refreshAfter) {
  Navigator* nav = root();
  if (!nav) return;
  scope().spawn(awaitClose(nav->push(std::move(page)), refreshAfter), "page on top");
}

Task<void> ProfileTab::awaitClose(Completion<std::any> closed, bool refreshAfter) {
  auto alive = scope().alive();
  co_await closed;
  if (alive && refreshAfter) Store::i().spawn(Store::i().refresh(true), "silent refresh");
}

// Pushes onto navigator(), unlike openOnTop(), which uses the root one. bump() touches just static
// state, so the last step needs no check that this page still exists.
Task<void> ProfileTab::openApps() {
  Navigator* nav = navigator();
  if (!nav) co_return;
  auto closed = nav->push(std::make_unique<DesktopAppsScreen>());
  co_await closed;
  // The page saved its list as it left: the count is read again.
  bump();
}

Task<void> ProfileTab::logout() {
  Navigator* nav = root();
  if (!nav) co_return;
  auto dialog = std::make_unique<Dialog>(
      "Выйти из аккаунта?", "VPN на этом устройстве отключится. Войти снова можно по номеру телефона.",
      std::vector<Dialog::Action>{{"Отмена", false}, {"Выйти", true}});
  // Has to happen before the dialog is moved into showModal(). Unlike the mode dialog this is a
  // plain Dialog, so the override that focuses the last button does not apply to signing out.
  dialog->buttons().back()->get_style_context()->add_class("kovra-destructive");
  auto answer = co_await showModal<bool>(*nav, std::move(dialog));
  if (!answer || !*answer) co_return;
  // The Store signs out on its own time: this page goes away with the home
  // screen meanwhile.
  Store::i().spawn(Store::i().logout(), "logout");
}

namespace {
// The variable exists for its initialiser, which registers the reset function during static
// initialisation; nothing reads the value, hence maybe_unused.
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Ui, "ModeRow", &ModeRow::resetForTest);
}  // namespace

}  // namespace kovra
