/*
 * Shows the running programs with a switch each, and lets the user send single programs past the
 * VPN. Edits touch only direct_, a working copy of the saved list; each one calls sync, which
 * brings the whole page in line with direct_, the search text and the loading state. The list of
 * programs is loaded once, when the page is first shown. Saving happens in leave, on removal or
 * destruction, and only if the list differs from the one at the start.
 */
#include "ui/screens/desktop_apps_screen.h"

#include <glibmm/main.h>

#include "state/store.h"
#include "ui/kit/draw.h"
#include "ui/screens/pushed_page.h"
#include "ui/toolkit/toast.h"

namespace kovra {

namespace {

constexpr std::uint32_t kTeal = 0xFF0C8599;
constexpr std::uint32_t kGrey = 0xFF6B6B73;

PageScaffold::Options options() {
  PageScaffold::Options o;
  o.title = "Программы";
  o.backLabel = "Профиль";
  return o;
}

// The search field's box: `card`, corner radius 18, the search icon in
// `dim` before the text.
class SearchBox : public Gtk::Box {
 public:
  explicit SearchBox(OrvikField& field) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), icon_("search", 20, tint::dim) {
    icon_.set_valign(Gtk::ALIGN_CENTER);
    icon_.set_margin_start(14);
    pack_start(icon_, false, false);
    field.set_valign(Gtk::ALIGN_CENTER);
    pack_start(field, true, true);
    set_size_request(-1, 48);
    set_app_paintable(true);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    C::watch(*this);
    draw::roundedRect(cr, 0, 0, get_allocated_width(), get_allocated_height(), 18);
    C::card().apply(cr);
    cr->fill();
    // The base class draws the icon and the field, so it has to follow the fill.
    return Gtk::Box::on_draw(cr);
  }

 private:
  Icon icon_;
};

// The subtitle is left out here because AppRow::set writes it, at construction and at each change.
GroupRow::Options appRow(const RunningApp& app) {
  GroupRow::Options o;
  o.title = app.title;
  o.chevron = false;
  o.minHeight = 56;
  return o;
}

}  // namespace

// ---------------------------------------------------------------- a row

AppRow::AppRow(const RunningApp& app, bool direct, Flip onFlip)
    : GroupRow(appRow(app)), app_(app), onFlip_(std::move(onFlip)), tile_("grid", Tint(kTeal)) {
  setLeading(&tile_);
  switch_.get_style_context()->add_class("kovra-green");
  // The row is the keyboard's stop; the switch only takes the pointer.
  switch_.set_can_focus(false);
  switch_.get_accessible()->set_name(app.title);
  // Connected ahead of the switch's default handler, so returning true keeps GTK from setting the
  // state on its own; set has already done it.
  switch_.signal_state_set().connect(
      [this](bool on) {
        // The change came from set itself. Returning false lets GTK finish it without reporting a
        // flip.
        if (syncing_) return false;
        // The switch shows use of the VPN and the callback takes the opposite: turned on means
        // direct = false.
        if (onFlip_) onFlip_(app_.name, !on);
        // The screen has set the row by now (or left it as it was).
        set(direct_);
        return true;
      },
      false);
  setTrailing(&switch_);
  setAction([this] {
    // A press on the row asks for the opposite of the present state; the row changes when the
    // owner calls set.
    if (onFlip_) onFlip_(app_.name, !direct_);
  });
  set(direct);
}

// Brings subtitle and switch in line with the given state without calling onFlip_. set(true) turns
// the switch off.
void AppRow::set(bool direct) {
  direct_ = direct;
  setSubtitle(appsview::rowSubtitle(direct));
  // set_active emits the same signal as a user's flip. Without this flag it would be reported as
  // one and lead back here.
  syncing_ = true;
  switch_.set_active(!direct);
  switch_.set_state(!direct);
  syncing_ = false;
}

// ---------------------------------------------------------------- the page

DesktopAppsScreen::DesktopAppsScreen()
    : Page("DesktopAppsScreen"),
      direct_(Store::i().vpn().directApps()),
      initial_(direct_),
      scaffold_(options()),
      note_("Выключите программу, чтобы она работала напрямую, без VPN. В списке — запущенные сейчас программы. "
            "Те, что не используют системный прокси, и так идут напрямую."),
      enableAllTile_("clear-all", Tint(kGrey)),
      nothing_("Ничего не найдено", Gtk::JUSTIFY_CENTER) {
  wireBack(*this, scaffold_);

  note_.set_xalign(0);
  note_.set_margin_start(4);
  note_.set_margin_end(4);

  GroupRow::Options all;
  all.leading = &enableAllTile_;
  all.title = "Включить все";
  all.chevron = false;
  all.action = [this] { enableAll(); };
  enableAllRow_ = std::make_unique<GroupRow>(all);
  enableAllGroup_.addRow(*enableAllRow_);
  enableAllGroup_.set_margin_top(16);
  enableAllGroup_.show_all();
  // Must follow show_all, which skips a widget with this flag. From here on a show_all from above
  // leaves the group's visibility to sync.
  enableAllGroup_.set_no_show_all(true);

  OrvikField::Options f;
  f.hint = "Поиск программы";
  f.bare = true;
  f.onChanged = [this](const Glib::ustring& t) { setSearchText(t.raw()); };
  search_field_ = std::make_unique<OrvikField>(std::move(f));
  auto box = std::make_unique<SearchBox>(*search_field_);
  box->set_margin_top(16);
  searchBox_ = std::move(box);

  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_margin_top(32);
  spinner_.set_no_show_all(true);
  list_.set_margin_top(16);
  list_.set_no_show_all(true);
  nothing_.set_halign(Gtk::ALIGN_CENTER);
  nothing_.set_margin_top(28);
  nothing_.set_no_show_all(true);

  auto& c = scaffold_.content();
  // The order in this list is the order on the page, from top to bottom.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&note_, &enableAllGroup_, searchBox_.get(), &spinner_,
                                                            &list_, &nothing_})
    c.pack_start(*w, false, false);
  note_.show();
  searchBox_->show_all();
  setContent(scaffold_);
  sync();
}

// After a normal removal this second call to leave does nothing, as left_ is already set.
DesktopAppsScreen::~DesktopAppsScreen() {
  // Removed without a pop (its whole navigator went away): still save.
  leave();
}

void DesktopAppsScreen::onShown() {
  // The page can be shown more than once; the programs are asked for the first time only.
  if (started_) return;
  started_ = true;
  scope().spawn(load(), "running apps");
}

void DesktopAppsScreen::onRemoved() { leave(); }

Task<void> DesktopAppsScreen::load() {
  // Taken before the wait, since the page may be destroyed while the programs are being collected.
  auto alive = scope().alive();
  auto running = co_await Store::i().vpn().runningApps();
  // alive is tested first: once the page is gone, reading left_ would touch freed memory. A page
  // already left ignores the result.
  if (!alive || left_) co_return;
  // Uses direct_ as it is now, so an "enable all" pressed during loading counts.
  entries_ = appsview::entries(direct_, running);
  loading_ = false;
  sync();
}

// Changes the working list only; the VPN hears of it in leave.
void DesktopAppsScreen::setDirect(const std::string& name, bool direct) {
  if (direct) direct_.add(name);
  else direct_.remove(name);
  sync();
}

void DesktopAppsScreen::enableAll() {
  direct_.clear();
  sync();
}

void DesktopAppsScreen::setSearchText(const std::string& text) {
  search_ = text;
  sync();
}

// Follows the order on screen, not that of the rows_ map.
std::vector<std::string> DesktopAppsScreen::rowNames() const {
  std::vector<std::string> out;
  for (auto* w : list_.rows())
    if (auto* r = dynamic_cast<AppRow*>(w)) out.push_back(r->appName());
  return out;
}

// Also finds a row that the search hides at present, because rows_ keeps it; null for a program
// that never had a row.
AppRow* DesktopAppsScreen::row(const std::string& name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : it->second.get();
}

// Rebuilds what the page shows from its state, so it can be called after any change. Exactly one
// of spinner, list and "nothing found" text is visible afterwards.
void DesktopAppsScreen::sync() {
  scaffold_.setSubtitle(appsview::subtitle(loading_, direct_));
  enableAllGroup_.set_visible(!direct_.empty());
  spinner_.set_visible(loading_);
  // While loading the result is empty, which hides the list; the check of loading_ below keeps
  // that from reading as a search without matches.
  const auto shown = loading_ ? std::vector<RunningApp>{} : appsview::shown(entries_, direct_, search_);
  list_.set_visible(!shown.empty());
  nothing_.set_visible(!loading_ && shown.empty());

  // Rows are kept by program, so a flipped switch keeps its place under the
  // pointer until the order changes, and focus survives.
  std::vector<Gtk::Widget*> want;
  for (const auto& app : shown) {
    // For a new program this inserts a null pointer, filled just below. Rows filtered out stay in
    // the map, so a row whose handler led here is not destroyed under it.
    auto& r = rows_[app.name];
    if (!r)
      r = std::make_unique<AppRow>(app, direct_.contains(app.name),
                                   [this](const std::string& n, bool d) { setDirect(n, d); });
    else
      r->set(direct_.contains(app.name));
    want.push_back(r.get());
  }
  if (list_.rows() != want) {
    // The rows are taken out first because a GTK widget can have one parent only; rows_ still owns
    // them.
    list_.clearRows();
    for (auto* w : want) {
      list_.addRow(*w);
      w->show();
    }
  }
}

// Saves the list at most once, whichever of removal and destruction comes first.
void DesktopAppsScreen::leave() {
  if (left_) return;
  // Set before the save, so a failed one is not tried again by the destructor, and a load still
  // waiting drops its result.
  left_ = true;
  // Compares with the list at the start: a program switched off and on again causes neither a save
  // nor a reconnect.
  if (direct_.sameAs(initial_)) return;
  auto& store = Store::i();
  try {
    store.vpn().setDirectApps(direct_.names());
  } catch (const std::exception& e) {
    g_warning("bypass list not saved: %s", e.what());
    toast("Не удалось сохранить список программ");
    // With nothing stored, the connection is left as it is.
    return;
  }
  toast(appsview::savedToast(store.on()));
  // Spawned on the store, not on the page's own scope, because the page is on its way out while
  // the reconnect runs.
  store.spawn(store.reconnect(), "reconnect after the bypass list");
}

}  // namespace kovra
