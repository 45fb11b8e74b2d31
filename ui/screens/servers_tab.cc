/*
 * Shows the servers in three groups, with a search, latencies and an offer for the live ones. The
 * Store is the source of truth: a change in it or in the search text runs sync(), which regroups
 * the servers, updates the rows through fill() and decides which sections are visible. Presses
 * travel the other way, as coroutines that ask the Store to refresh, ping or choose. ServerList is
 * a container of its own that gives a place only to rows near the part in view, which keeps long
 * lists cheap to scroll and filter. It relies on equal row heights to turn a scroll position into
 * row numbers.
 */
#include "ui/screens/servers_tab.h"

#include <glibmm/main.h>
#include <gtkmm/viewport.h>

#include <algorithm>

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
  // The box holds the field by reference and does not own it; both have to be kept by the tab.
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
    // The base class draws the icon and the field, so it has to come after the background.
    return Gtk::Box::on_draw(cr);
  }

 private:
  Icon icon_;
};

// A small "Plus" tag on violet at 16 %.
class PlusTag : public StyledLabel {
 public:
  PlusTag() : StyledLabel("Plus", 12, 700, Tint(sv::kPlaneViolet)) {
    // These margins reserve the room that the violet background is painted into, outside the
    // label's own allocation.
    set_margin_start(10);
    set_margin_end(10);
    set_margin_top(4);
    set_margin_bottom(4);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Must match the margins set in the constructor and the clip below, or the background would be
    // cut off or run into its neighbours.
    const double m = 10, v = 4;
    draw::roundedRect(cr, -m, -v, get_allocated_width() + 2 * m, get_allocated_height() + 2 * v, 13);
    Color(sv::kPlaneViolet).apply(cr, 0.16);
    cr->fill();
    return StyledLabel::on_draw(cr);
  }
  void on_size_allocate(Gtk::Allocation& a) override {
    StyledLabel::on_size_allocate(a);
    // Without a wider clip the toolkit could leave out the part of the background that lies beyond
    // the allocation.
    draw::extendClip(*this, 10, 4, 10, 4);
  }
};

}  // namespace

// ---------------------------------------------------------------- rows

ServerRowStyle::ServerRowStyle()
    : Glib::ExtraClassInit(
          [](void* klass, void*) { gtk_widget_class_set_css_name(static_cast<GtkWidgetClass*>(klass), "serverrow"); }) {}

// Builds the fixed structure with empty labels; the closing set() fills in everything that depends
// on the server. The name given to ObjectBase registers a GType of its own for the rows.
ServerRow::ServerRow(const Server& server, bool selected, Action action)
    : Glib::ObjectBase("KovraServerRow"),
      Pressable(std::move(action), 14),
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
  // The subtitle and the check mark are shown by set() alone; the show_all at the end must not
  // reveal them.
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
  // The margins of 6 above and below bring the height to at least 48.
  row_.set_size_request(-1, 48 - 12);
  add(row_);
  row_.show_all();
  set(server, selected);
}

void ServerRow::set(const Server& server, bool selected) {
  // The badge is updated before the early return, because the comparison below does not cover it.
  // It does its own check for an unchanged look.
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
  // The parts are joined by commas only where something precedes them: a selected server with
  // neither subtitle nor latency is described simply as "Выбран".
  Glib::ustring more = sub;
  if (ping_.look().kind == sv::PingLook::Kind::Text) more += (more.empty() ? "" : ", ") + ping_.look().text;
  if (selected) more += Glib::ustring(more.empty() ? "" : ", ") + "Выбран";
  get_accessible()->set_description(more);
}

void ServerRow::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  if (!pressed()) return;
  C::fill().apply(cr);
  // Square corners are fine here, since the list clips its rows to its own rounded outline.
  cr->rectangle(0, 0, width, height);
  cr->fill();
}

// ---------------------------------------------------------------- the list

ServerList::ServerList(int dividerIndent) : indent_(dividerIndent) {
  // Without a window of its own, the list shares its parent's coordinates, which is why place()
  // adds the list's own position to each row's.
  set_has_window(false);
  set_redraw_on_allocate(false);
  set_hexpand(true);
}

ServerList::~ServerList() {
  // Both handlers capture this, so they must be gone before the list is.
  scrollWatch_.disconnect();
  changeWatch_.disconnect();
  for (Gtk::Widget* row : std::vector<Gtk::Widget*>(rows_)) row->unparent();
}

// Makes the children exactly these rows in this order. Rows that stay are not reparented, so they
// keep their focus and state. The list holds plain pointers, so the caller must keep the rows
// alive for as long as they are children.
void ServerList::setRows(const std::vector<ServerRow*>& rows) {
  std::vector<Gtk::Widget*> next(rows.begin(), rows.end());
  // The walk is over a copy because remove() ends in on_remove(), which erases from rows_.
  for (Gtk::Widget* row : std::vector<Gtk::Widget*>(rows_))
    if (std::find(next.begin(), next.end(), row) == next.end()) remove(*row);
  const std::vector<Gtk::Widget*> had = rows_;
  rows_ = next;
  for (Gtk::Widget* row : next)
    if (std::find(had.begin(), had.end(), row) == had.end()) {
      // Out of sight until a layout gives it a place.
      row->set_child_visible(false);
      row->show();
      row->set_parent(*this);
    }
  queue_resize();
}

void ServerList::setMatched(const std::vector<bool>& matched) {
  // The search hides rows from the list and from assistive technology
  // without hiding the widgets: a hidden widget's style is computed again
  // when it is shown, which for hundreds of rows costs several frames.
  AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  bool changed = false;
  int at = 0;  // the row's index among the rows listed so far
  // Entry i of the flags belongs to row i, so they must follow the order last given to setRows().
  // Rows beyond the shorter of the two keep their state.
  for (std::size_t i = 0; i < rows_.size() && i < matched.size(); ++i) {
    Gtk::Widget* row = rows_[i];
    const bool was = !unmatched_.count(row);
    if (was != matched[i]) {
      changed = true;
      const bool shown = row->get_visible();
      if (matched[i]) unmatched_.erase(row);
      else unmatched_.insert(row);
      // The index must be right for the moment of the signal. If A, B and C are listed and A and C
      // drop out, A is removed at 0, B moves the counter to 1, and C is then removed at 1.
      if (acc && shown) {
        AtkObject* child = gtk_widget_get_accessible(row->gobj());
        g_signal_emit_by_name(acc, matched[i] ? "children-changed::add" : "children-changed::remove", at, child);
      }
    }
    if (listed(row)) ++at;
  }
  if (changed) queue_resize();
}

// The test for taking part in layout, focus and drawing. A row scrolled far away still counts as
// listed, although it is not child-visible.
bool ServerList::listed(const Gtk::Widget* row) const { return row->get_visible() && !unmatched_.count(row); }

int ServerList::laidOut() const {
  int n = 0;
  for (Gtk::Widget* row : rows_) n += row->get_mapped() ? 1 : 0;
  return n;
}

GType ServerList::child_type_vfunc() const { return ServerRow::get_type(); }

void ServerList::forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) {
  // The callback may remove the row it is given. The list's children as
  // the outside sees them (assistive technology among others) are the rows
  // the search lets through; the toolkit's own walks see every row.
  for (Gtk::Widget* row : std::vector<Gtk::Widget*>(rows_))
    if (includeInternals || !unmatched_.count(row)) callback(row->gobj(), data);
}

void ServerList::on_add(Gtk::Widget* widget) {
  // A widget that is already a child is ignored, so adding it twice cannot give it two places.
  if (!widget || std::find(rows_.begin(), rows_.end(), widget) != rows_.end()) return;
  rows_.push_back(widget);
  widget->set_child_visible(false);
  widget->show();
  widget->set_parent(*this);
  queue_resize();
}

void ServerList::on_remove(Gtk::Widget* widget) {
  auto it = std::find(rows_.begin(), rows_.end(), widget);
  if (it == rows_.end()) return;
  // Asked before the erasures: once the row has left unmatched_, a filtered-out row would look
  // listed and cause a needless resize.
  const bool visible = listed(widget);
  rows_.erase(it);
  unmatched_.erase(widget);
  widget->unparent();
  if (visible) queue_resize();
}

std::vector<Gtk::Widget*> ServerList::shown() const {
  std::vector<Gtk::Widget*> out;
  for (Gtk::Widget* row : rows_)
    if (listed(row)) out.push_back(row);
  return out;
}

// Measures the first listed row and lets it stand for the others, so the cost does not grow with
// their number. tallest_ raises the answer once place() has met a taller row, and is the whole
// answer when nothing is listed. A negative width asks for the height without a width.
int ServerList::rowHeight(int width) const {
  int height = tallest_;
  for (Gtk::Widget* row : rows_)
    if (listed(row)) {
      int minimum = 0, natural = 0;
      if (width < 0) row->get_preferred_height(minimum, natural);
      else row->get_preferred_height_for_width(width, minimum, natural);
      return std::max(height, minimum);
    }
  return height;
}

Gtk::SizeRequestMode ServerList::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void ServerList::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  // Again the first listed row speaks for the list; the others can ellipsize their labels to fit.
  for (Gtk::Widget* row : rows_)
    if (listed(row)) {
      row->get_preferred_width(minimum, natural);
      return;
    }
}

void ServerList::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void ServerList::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  int n = 0;
  for (Gtk::Widget* row : rows_) n += listed(row) ? 1 : 0;
  // One unit for the divider goes between neighbours: three rows of 48 need 3 * 48 + 2 = 146. An
  // empty list takes no height.
  minimum = natural = n ? n * rowHeight(width) + (n - 1) : 0;
}

void ServerList::get_preferred_height_vfunc(int& minimum, int& natural) const {
  get_preferred_height_for_width_vfunc(-1, minimum, natural);
}

// Gives one row its rectangle. The index counts listed rows only, not positions in rows_, so
// filtered rows leave no gaps.
void ServerList::place(Gtk::Widget& row, int index, int height) {
  const Gtk::Allocation own = get_allocation();
  // Measured first, as the toolkit requires; the answers are cached.
  int minimum = 0, natural = 0;
  row.get_preferred_width(minimum, natural);
  row.get_preferred_height_for_width(own.get_width(), minimum, natural);
  if (minimum > tallest_ && minimum > height) {
    // A row taller than the first (another font for its text): every row
    // gets its height from the next layout on.
    tallest_ = minimum;
    // Put off until idle because this runs during an allocation, where a new resize request may be
    // lost. The slot made by mem_fun is dropped if the list is destroyed first.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ServerList::queue_resize));
  }
  // A row and its divider take height + 1, so row 2 at a height of 48 starts 98 below the top.
  Gtk::Allocation a(own.get_x(), own.get_y() + index * (height + 1), own.get_width(), height);
  row.size_allocate(a);
}

void ServerList::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  layOut();
}

// Places the rows near the view and switches the others off through child visibility, which unmaps
// them without hiding them. It runs on allocation and also directly on scrolling, so it must
// depend on nothing but the current allocation and adjustment.
void ServerList::layOut() {
  const Gtk::Allocation allocation = get_allocation();
  // At least 1, so that a positive height_ can later mean that a layout has taken place.
  const int height = std::max(1, rowHeight(allocation.get_width()));
  height_ = height;
  // The part of the list in view, with a page's worth above and below.
  int top = 0, bottom = allocation.get_height();
  if (vadjustment_ && scrolled_) {
    // Where the list starts in the scrolled content. Between the two only
    // widgets without a window of their own (known before the window is
    // realized): the allocations tell; else the toolkit translates.
    bool windowless = true;
    for (Gtk::Widget* w = get_parent(); w && w != scrolled_; w = w->get_parent()) windowless = windowless && !w->get_has_window();
    int x = 0, y = 0;
    bool known = true;
    // With no windows in between, both allocations are in the same coordinates. If the scrolled
    // content has a window, that window's origin is already the content's top and nothing is
    // subtracted.
    if (windowless) y = allocation.get_y() - (scrolled_->get_has_window() ? 0 : scrolled_->get_allocation().get_y());
    else known = translate_coordinates(*scrolled_, 0, 0, x, y);
    if (known) {
      // Before the page has its size, the window's height stands in.
      double page = vadjustment_->get_page_size();
      if (page <= 0) page = get_toplevel() ? std::max(get_toplevel()->get_allocated_height(), 800) : 800;
      const double value = vadjustment_->get_value();
      // With a value of 1000, a page of 600 and the list starting at 200, the range is 200 to
      // 2000. At a row height of 48 that gives rows 4 to 40.
      top = int(value - page) - y;
      bottom = int(value + 2 * page) - y;
    }
  }
  first_ = std::max(0, top / (height + 1));
  // Division truncates towards zero, so -10 / 49 would give row 0. A list entirely below the range
  // needs -1 to place no row for its position.
  last_ = bottom < 0 ? -1 : bottom / (height + 1);
  Gtk::Widget* focus = get_focus_child();
  int index = 0;
  for (Gtk::Widget* row : rows_) {
    if (!listed(row)) {
      // Shown again by the search, it waits for its place.
      if (row->get_child_visible()) row->set_child_visible(false);
      continue;
    }
    // The focused row keeps its place however far it is scrolled away, since unmapping it would
    // cost it the focus.
    const bool near = (index >= first_ && index <= last_) || row == focus;
    if (near) {
      place(*row, index, height);
      if (!row->get_child_visible()) row->set_child_visible(true);
    } else if (row->get_child_visible()) {
      row->set_child_visible(false);
    }
    // Advances for listed rows only, in step with the index that place() expects.
    ++index;
  }
}

// The order matters: the rounded clip first, then the card, the rows and the dividers on top. Rows
// without a place are skipped, and the dividers come from arithmetic alone, with no look at the
// rows themselves.
bool ServerList::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  cr->save();
  draw::roundedRect(cr, 0, 0, w, h, Group::kRadius);
  cr->clip();
  C::card().apply(cr);
  cr->paint();
  for (Gtk::Widget* row : rows_)
    if (listed(row) && row->get_child_visible() && row->get_is_drawable()) propagate_draw(*row, cr);
  // Dividers between visible neighbours, only where drawing is asked for.
  int n = 0;
  for (Gtk::Widget* row : rows_) n += listed(row) ? 1 : 0;
  if (n > 1 && height_ > 0) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cr->get_clip_extents(x1, y1, x2, y2);
    const int step = height_ + 1;
    // Divider k lies under row k, so the last is n - 2. The range is one wider at both ends to
    // make up for truncation: a clip starting at 100 with a step of 49 begins at 100 / 49 - 1 = 1.
    const int from = std::max(0, int(y1) / step - 1);
    const int to = std::min(n - 2, int(y2) / step + 1);
    C::sep().apply(cr);
    for (int k = from; k <= to; ++k) cr->rectangle(indent_, k * step + height_, std::max(0.0, w - indent_), 1);
    cr->fill();
  }
  cr->restore();
  return false;
}

// Moves the keyboard focus over listed rows, including those that have no place yet;
// on_set_focus_child() gives them one. Returning false passes the focus on to whatever follows the
// list.
bool ServerList::on_focus(Gtk::DirectionType direction) {
  const std::vector<Gtk::Widget*> list = shown();
  if (list.empty()) return false;
  Gtk::Widget* current = get_focus_child();
  // When no listed row has the focus, this equals the list's size and `inside` is false.
  const int at = int(std::find(list.begin(), list.end(), current) - list.begin());
  const bool inside = at < int(list.size());
  // The focused row gets the first chance, in case it can move the focus within itself.
  if (inside && current->child_focus(direction)) return true;
  const bool back = direction == Gtk::DIR_TAB_BACKWARD || direction == Gtk::DIR_UP;
  const bool along = back || direction == Gtk::DIR_TAB_FORWARD || direction == Gtk::DIR_DOWN;
  // Sideways the focus leaves a row; it comes in at the first row.
  if (!along && inside) return false;
  const int step = back ? -1 : 1;
  // Coming in backwards starts at the last row, otherwise at the first. Rows that refuse the focus
  // are passed over.
  for (int i = inside ? at + step : back ? int(list.size()) - 1 : 0; i >= 0 && i < int(list.size()); i += step)
    if (list[i]->child_focus(direction)) return true;
  return false;
}

void ServerList::on_set_focus_child(Gtk::Widget* widget) {
  Gtk::Container::on_set_focus_child(widget);
  // A row that gets the focus away from the part in view gets its place at
  // once, so the page scrolls to where it really is.
  if (!widget || widget->get_child_visible()) return;
  const std::vector<Gtk::Widget*> list = shown();
  const auto it = std::find(list.begin(), list.end(), widget);
  if (it == list.end()) return;
  // Before the first layout height_ is still 0, so the row is measured instead. The index comes
  // from the listed rows, as in layOut().
  place(*widget, int(it - list.begin()), height_ > 0 ? height_ : std::max(1, rowHeight(get_allocated_width())));
  widget->set_child_visible(true);
  // The row now stands alone at its place; the next layout fills in the rows around it.
  queue_allocate();
}

void ServerList::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Container::on_hierarchy_changed(previousToplevel);
  watchScrolling();
}

// Finds the nearest viewport above the list and follows its vertical adjustment. scrolled_ becomes
// the viewport's child on the way down to the list, the widget whose top is scroll position 0. It
// runs again when the hierarchy changes, so moving the list elsewhere drops the old connections.
void ServerList::watchScrolling() {
  Gtk::Widget* below = this;
  Gtk::Widget* up = get_parent();
  while (up && !dynamic_cast<Gtk::Viewport*>(up)) {
    below = up;
    up = up->get_parent();
  }
  auto* viewport = dynamic_cast<Gtk::Viewport*>(up);
  Glib::RefPtr<Gtk::Adjustment> adjustment = viewport ? viewport->get_vadjustment() : Glib::RefPtr<Gtk::Adjustment>();
  // Nothing moved, so the handlers stay connected and no layout is asked for.
  if (adjustment == vadjustment_ && (viewport ? below : nullptr) == scrolled_) return;
  scrollWatch_.disconnect();
  changeWatch_.disconnect();
  vadjustment_ = adjustment;
  scrolled_ = viewport ? below : nullptr;
  if (!vadjustment_) return;
  // Scrolling, or a page that grows, brings other rows near.
  // The rows are placed at once: the list's own place stays the same, and a
  // queued allocation would not reach it through containers that skip
  // children whose place did not change.
  auto follow = [this] {
    if (get_mapped()) layOut();
  };
  scrollWatch_ = vadjustment_->signal_value_changed().connect(follow);
  changeWatch_ = vadjustment_->signal_changed().connect(follow);
  queue_allocate();
}

// ---------------------------------------------------------------- the page

ServersTab::ServersTab() : Page("ServersTab") {
  auto& s = Store::i();
  refreshButton_ = std::make_unique<GlassButton>("refresh", "Обновить серверы", [] {
    auto& st = Store::i();
    // Run by the Store rather than in the page's scope: the result lands in the Store, and nothing
    // on this page waits for it. The check keeps a second press from starting another refresh.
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
  // Packing does not take ownership of a widget held this way, so keep_ holds it for the life of
  // the tab.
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
  // Set after show_all has shown the children inside. From then on visibility is up to sync(), and
  // a later show_all cannot undo it.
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
  // Stored before the field is changed: should setText() report the change back here, the nested
  // call stops at the comparison above.
  searchText_ = text;
  if (search_->text().raw() != text) search_->setText(text);
  sync();
}

Task<void> ServersTab::refreshThen(std::function<void()> done) {
  auto alive = scope().alive();
  co_await Store::i().refreshServers();
  // The callback belongs to the page's scaffold, so it is skipped once the page has gone.
  if (alive) done();
}

// The server comes by value, because the Store's list may be replaced while the choice is being
// stored.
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
  // Comparing names in order is enough to reuse the rows as they are; changes in latency or
  // selection are handled by set() below.
  for (std::size_t i = 0; sameOrder && i < servers.size(); ++i)
    sameOrder = list.rows[i]->serverName() == servers[i].name;
  if (!sameOrder) {
    // Rows left over in `old` are destroyed only at the end of this block, after setRows() has
    // detached them from the list.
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
      // The row remembers the name, not the server, and looks up the current entry when pressed. A
      // server that has vanished by then makes the press do nothing.
      auto row = std::make_unique<ServerRow>(s, sv::selected(s, current), [this, name] {
        auto& st = Store::i();
        for (const auto& candidate : st.servers)
          if (candidate.name == name) {
            scope().spawn(choose(candidate), "choose server");
            return;
          }
      });
      list.rows.push_back(std::move(row));
    }
    std::vector<ServerRow*> order;
    for (auto& r : list.rows) order.push_back(r.get());
    list.group.setRows(order);
  }
  bool any = false;
  std::vector<bool> matched(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // Row i and server i now belong together, either because the order already matched or because
    // the rows were just rebuilt.
    list.rows[i]->set(servers[i], sv::selected(servers[i], current));
    matched[i] = sv::matches(servers[i], query);
    any = any || matched[i];
  }
  list.group.setMatched(matched);
  return any;
}

// Brings the page in line with the Store and the search text. It may run often and with nothing
// changed, so it leans on the rows and lists to notice when there is nothing to do.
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
      // The row may still carry the action from the "no servers" state; the empty one takes it
      // away while loading.
      emptyRow_->setAction({});
    } else {
      emptyRow_->setTitle("Серверов пока нет");
      emptyRow_->setSubtitle("Они появятся после активации подписки в Профиле");
      emptyRow_->setAction([] { Store::i().tab.set(2); });
    }
  }

  const std::string q = sv::query(searchText_);
  // Grouped with an empty query on purpose: the groups must hold every server so that fill() keeps
  // all the rows and merely filters them by q.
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

  // The offer depends on whether a live row is showing now, so a search that filters them all out
  // counts as having none.
  const bool offer = sv::liveOfferShown(!live, s.active(), s.kind(), q);
  offerHeader_.set_visible(offer);
  offerGroup_.set_visible(offer);

  // Requires a query, so an empty server list gets its own row above and not the "nothing found"
  // text.
  const bool nothing = !q.empty() && !autos && !countries && !live;
  // Set only when different, to spare the label another measurement on each change of the Store.
  if (const std::string text = sv::nothingFound(searchText_); nothing_.get_text().raw() != text) nothing_.set_text(text);
  nothing_.set_visible(nothing);
  pingNote_.set_visible(s.on());
}

std::vector<std::string> ServersTab::rowNames(int group) const {
  // 0 is the automatic group and 1 the countries; any other number gives the live servers.
  const List& l = group == 0 ? autos_ : group == 1 ? countries_ : live_;
  std::vector<std::string> out;
  if (!l.group.get_visible()) return out;
  for (const auto& r : l.rows)
    if (l.group.listed(r.get())) out.push_back(r->serverName());
  return out;
}

std::vector<const ServerRow*> ServersTab::rows(int group) const {
  const List& l = group == 0 ? autos_ : group == 1 ? countries_ : live_;
  std::vector<const ServerRow*> out;
  // Unlike rowNames(), this does not look at the group's own visibility, only at its rows.
  for (const auto& r : l.rows)
    if (l.group.listed(r.get())) out.push_back(r.get());
  return out;
}

}  // namespace kovra
