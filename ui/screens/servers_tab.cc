#include "ui/screens/servers_tab.h"

#include "state/store.h"
#include "ui/kit/draw.h"
#include "ui/screens/servers_view.h"
#include "ui/screens/tariff.h"

namespace kovra {

namespace sv = serversview;

namespace {

constexpr int kRowBadge = 30;

// The rounded `fill` box around the search field.
class SearchBox : public Gtk::Box {
 public:
  explicit SearchBox(OrvikField& field) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), icon_("search", 18, tint::hint) {
    icon_.set_valign(Gtk::ALIGN_CENTER);
    icon_.set_margin_start(12);
    pack_start(icon_, false, false);
    field.set_valign(Gtk::ALIGN_CENTER);
    pack_start(field, true, true);
    set_size_request(-1, 38);
    set_app_paintable(true);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    C::watch(*this);
    draw::roundedRect(cr, 0, 0, get_allocated_width(), get_allocated_height(), 12);
    C::fill().apply(cr);
    cr->fill();
    return Gtk::Box::on_draw(cr);
  }

 private:
  Icon icon_;
};

// A small "Plus" tag on violet at 16 %.
class PlusTag : public StyledLabel {
 public:
  PlusTag() : StyledLabel("Plus", 12, 700, Tint(sv::kPlaneViolet)) {
    set_margin_start(10);
    set_margin_end(10);
    set_margin_top(4);
    set_margin_bottom(4);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double m = 10, v = 4;
    draw::roundedRect(cr, -m, -v, get_allocated_width() + 2 * m, get_allocated_height() + 2 * v, 13);
    Color(sv::kPlaneViolet).apply(cr, 0.16);
    cr->fill();
    return StyledLabel::on_draw(cr);
  }
  void on_size_allocate(Gtk::Allocation& a) override {
    StyledLabel::on_size_allocate(a);
    draw::extendClip(*this, 10, 4, 10, 4);
  }
};

}  // namespace

// ---------------------------------------------------------------- rows

ServerRow::ServerRow(const Server& server, bool selected, Action action)
    : Pressable(std::move(action), 14),
      row_(Gtk::ORIENTATION_HORIZONTAL, 12),
      badge_(&server, kRowBadge),
      texts_(Gtk::ORIENTATION_VERTICAL, 1),
      title_("", 16, 500),
      subtitle_("", 12, 400, tint::dim),
      check_("check", 20, tint::accent) {
  setRingInset(1);
  badge_.set_valign(Gtk::ALIGN_CENTER);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_xalign(0);
  subtitle_.set_no_show_all(true);
  texts_.pack_start(title_, false, false);
  texts_.pack_start(subtitle_, false, false);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  check_.set_valign(Gtk::ALIGN_CENTER);
  check_.set_no_show_all(true);
  check_.get_accessible()->set_name("Выбран");
  row_.pack_start(badge_, false, false);
  row_.pack_start(texts_, true, true);
  row_.pack_start(ping_, false, false);
  row_.pack_start(check_, false, false);
  row_.set_margin_start(12);
  row_.set_margin_end(14);
  row_.set_margin_top(6);
  row_.set_margin_bottom(6);
  row_.set_size_request(-1, 48 - 12);
  add(row_);
  row_.show_all();
  set(server, selected);
}

void ServerRow::set(const Server& server, bool selected) {
  badge_.setServer(&server);
  const std::string title = sv::rowTitle(server);
  const std::string sub = sv::rowSubtitle(server);
  const sv::PingLook ping = sv::pingLook(server);
  // The tab re-syncs every row on each change of the Store; a row whose
  // looks stay the same must not re-measure its labels.
  if (name_ == server.name && selected_ == selected && title_.get_text().raw() == title &&
      subtitle_.get_text().raw() == sub && ping_.look().kind == ping.kind && ping_.look().text == ping.text &&
      ping_.look().tint == ping.tint)
    return;
  name_ = server.name;
  selected_ = selected;
  if (title_.get_text().raw() != title) title_.set_text(title);
  title_.setWeight(selected ? 600 : 500);
  if (subtitle_.get_text().raw() != sub) subtitle_.set_text(sub);
  subtitle_.set_visible(!sub.empty());
  ping_.setServer(server);
  check_.set_visible(selected);
  // Read as "Германия, VLESS · TCP, 42 мс, Выбран".
  setAccessibleName(title);
  Glib::ustring more = sub;
  if (ping_.look().kind == sv::PingLook::Kind::Text) more += (more.empty() ? "" : ", ") + ping_.look().text;
  if (selected) more += Glib::ustring(more.empty() ? "" : ", ") + "Выбран";
  get_accessible()->set_description(more);
}

void ServerRow::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  if (!pressed()) return;
  C::fill().apply(cr);
  cr->rectangle(0, 0, width, height);
  cr->fill();
}

// ---------------------------------------------------------------- the page

ServersTab::ServersTab() : Page("ServersTab") {
  auto& s = Store::i();
  refreshButton_ = std::make_unique<GlassButton>("refresh", "Обновить серверы", [] {
    auto& st = Store::i();
    if (!st.loading) st.spawn(st.refreshServers(), "refresh servers");
  });
  pingButton_ = std::make_unique<GlassButton>("bolt", "Проверить пинг", [] {
    auto& st = Store::i();
    if (!st.pinging) st.spawn(st.pingAll(), "ping all");
  });
  PageScaffold::Options o;
  o.title = "Серверы";
  o.actions = {refreshButton_.get(), pingButton_.get()};
  o.refresh = [this](std::function<void()> done) { scope().spawn(refreshThen(std::move(done)), "pull refresh"); };
  scaffold_ = std::make_unique<PageScaffold>(std::move(o));

  OrvikField::Options f;
  f.hint = "Поиск страны";
  f.bare = true;
  f.onChanged = [this](const Glib::ustring& t) { setSearchText(t.raw()); };
  search_ = std::make_unique<OrvikField>(std::move(f));
  auto search = std::make_unique<SearchBox>(*search_);
  auto& content = scaffold_->content();
  content.set_spacing(0);
  content.pack_start(*search, false, false);
  keep_.push_back(std::move(search));

  GroupRow::Options empty;
  empty.title = "Загружаем серверы…";
  empty.minHeight = 56;
  emptyRow_ = std::make_unique<GroupRow>(empty);
  emptyGroup_.addRow(*emptyRow_);
  emptyGroup_.set_margin_top(16);
  content.pack_start(emptyGroup_, false, false);

  autos_.group.set_margin_top(16);
  content.pack_start(autos_.group, false, false);
  countriesHeader_.set_margin_top(22);
  countriesHeader_.set_margin_bottom(8);
  countriesHeader_.set_margin_start(4);
  countriesHeader_.set_halign(Gtk::ALIGN_START);
  content.pack_start(countriesHeader_, false, false);
  content.pack_start(countries_.group, false, false);
  for (auto* h : {&liveHeader_, &offerHeader_}) {
    h->set_margin_top(22);
    h->set_margin_bottom(8);
    h->set_margin_start(4);
    h->set_halign(Gtk::ALIGN_START);
  }
  content.pack_start(liveHeader_, false, false);
  content.pack_start(live_.group, false, false);
  liveNote_.set_margin_top(8);
  liveNote_.set_margin_start(4);
  liveNote_.set_halign(Gtk::ALIGN_START);
  content.pack_start(liveNote_, false, false);

  content.pack_start(offerHeader_, false, false);
  GroupRow::Options offer;
  offer.title = "Живые Серверы";
  offer.subtitle = "Работают, когда мобильный интернет ограничен";
  offer.minHeight = 62;
  auto plane = std::make_unique<PlaneBadge>();
  auto tag = std::make_unique<PlusTag>();
  offer.leading = plane.get();
  offer.trailing = tag.get();
  offer.action = [this] { scope().spawn(offerPlus(), "tariff change"); };
  offerRow_ = std::make_unique<GroupRow>(offer);
  keep_.push_back(std::move(plane));
  keep_.push_back(std::move(tag));
  offerGroup_.addRow(*offerRow_);
  content.pack_start(offerGroup_, false, false);

  nothing_.setAlignment(Gtk::JUSTIFY_CENTER);
  nothing_.set_halign(Gtk::ALIGN_CENTER);
  nothing_.set_margin_top(24);
  content.pack_start(nothing_, false, false);
  pingNote_.set_margin_top(16);
  pingNote_.set_margin_start(4);
  pingNote_.set_halign(Gtk::ALIGN_START);
  content.pack_start(pingNote_, false, false);

  content.show_all();
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
           &emptyGroup_, &autos_.group, &countriesHeader_, &countries_.group, &liveHeader_, &live_.group, &liveNote_,
           &offerHeader_, &offerGroup_, &nothing_, &pingNote_})
    w->set_no_show_all(true);
  setContent(*scaffold_);

  storeWatch_ = s.listen([this] { sync(); });
  sync();
}

ServersTab::~ServersTab() = default;

void ServersTab::setSearchText(const std::string& text) {
  if (text == searchText_) return;
  searchText_ = text;
  if (search_->text().raw() != text) search_->setText(text);
  sync();
}

Task<void> ServersTab::refreshThen(std::function<void()> done) {
  auto alive = scope().alive();
  co_await Store::i().refreshServers();
  if (alive) done();
}

Task<void> ServersTab::choose(Server server) {
  auto alive = scope().alive();
  co_await Store::i().choose(std::move(server));
  // The user lands on the VPN tab once the choice is stored.
  if (alive) Store::i().tab.set(0);
}

Task<void> ServersTab::offerPlus() {
  auto& st = Store::i();
  auto kind = co_await Tariff::change(*this, st.balanceCents(), st.kind());
  // The tariff changed even if the tab has gone meanwhile: the Store learns
  // of it either way.
  if (kind) co_await Store::i().refresh();
}

bool ServersTab::fill(List& list, const std::vector<Server>& servers, const std::optional<Server>& current,
                      const std::string& query) {
  // A list holds a row for every server of its group, in the Store's order,
  // whatever the search; the search only hides rows. Rows are kept by server
  // name, so a row that stays keeps its focus and nothing is built again
  // when the search is cleared.
  bool sameOrder = list.rows.size() == servers.size();
  for (std::size_t i = 0; sameOrder && i < servers.size(); ++i)
    sameOrder = list.rows[i]->serverName() == servers[i].name;
  if (!sameOrder) {
    std::map<std::string, std::unique_ptr<ServerRow>> old;
    for (auto& r : list.rows) old[r->serverName()] = std::move(r);
    list.rows.clear();
    for (const auto& s : servers) {
      if (auto it = old.find(s.name); it != old.end()) {
        list.rows.push_back(std::move(it->second));
        old.erase(it);
        continue;
      }
      const std::string name = s.name;
      auto row = std::make_unique<ServerRow>(s, sv::selected(s, current), [this, name] {
        auto& st = Store::i();
        for (const auto& candidate : st.servers)
          if (candidate.name == name) {
            scope().spawn(choose(candidate), "choose server");
            return;
          }
      });
      list.group.addRow(*row);
      list.rows.push_back(std::move(row));
    }
    for (auto& [name, row] : old) list.group.removeRow(*row);
    for (std::size_t i = 0; i < list.rows.size(); ++i) list.group.reorder_child(*list.rows[i], int(i));
  }
  bool any = false;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    ServerRow& row = *list.rows[i];
    row.set(servers[i], sv::selected(servers[i], current));
    const bool shown = sv::matches(servers[i], query);
    row.set_visible(shown);
    any = any || shown;
  }
  return any;
}

void ServersTab::sync() {
  auto& s = Store::i();
  refreshButton_->setBusy(s.loading);
  pingButton_->setBusy(s.pinging);

  const bool none = s.servers.empty();
  emptyGroup_.set_visible(none);
  if (none) {
    if (s.loading) {
      emptyRow_->setTitle("Загружаем серверы…");
      emptyRow_->setSubtitle("");
      emptyRow_->setAction({});
    } else {
      emptyRow_->setTitle("Серверов пока нет");
      emptyRow_->setSubtitle("Они появятся после активации подписки в Профиле");
      emptyRow_->setAction([] { Store::i().tab.set(2); });
    }
  }

  const std::string q = sv::query(searchText_);
  const sv::Groups all = sv::group(s.servers, "");
  const auto current = s.current();
  const bool autos = fill(autos_, all.autos, current, q);
  const bool countries = fill(countries_, all.countries, current, q);
  const bool live = fill(live_, all.live, current, q);
  autos_.group.set_visible(autos);
  countriesHeader_.set_visible(countries);
  countries_.group.set_visible(countries);
  liveHeader_.set_visible(live);
  live_.group.set_visible(live);
  liveNote_.set_visible(live);

  const bool offer = sv::liveOfferShown(!live, s.active(), s.kind(), q);
  offerHeader_.set_visible(offer);
  offerGroup_.set_visible(offer);

  const bool nothing = !q.empty() && !autos && !countries && !live;
  if (const std::string text = sv::nothingFound(searchText_); nothing_.get_text().raw() != text) nothing_.set_text(text);
  nothing_.set_visible(nothing);
  pingNote_.set_visible(s.on());
}

std::vector<std::string> ServersTab::rowNames(int group) const {
  const List& l = group == 0 ? autos_ : group == 1 ? countries_ : live_;
  std::vector<std::string> out;
  if (!l.group.get_visible()) return out;
  for (const auto& r : l.rows)
    if (r->get_visible()) out.push_back(r->serverName());
  return out;
}

std::vector<const ServerRow*> ServersTab::rows(int group) const {
  const List& l = group == 0 ? autos_ : group == 1 ? countries_ : live_;
  std::vector<const ServerRow*> out;
  for (const auto& r : l.rows)
    if (r->get_visible()) out.push_back(r.get());
  return out;
}

}  // namespace kovra
