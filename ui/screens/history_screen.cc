/*
 * Shows balance movements as rows grouped by day, with a filter and with loading, error and empty
 * states. load() fetches the movements into items_ and raises generation_, while setFilter()
 * changes filter_. Both end in sync(), which picks the state to show and calls fill() when the
 * widgets were built from another generation or filter. The wording, filtering and grouping come
 * from historyview; the code here lays them out and owns the widgets.
 */
#include "ui/screens/history_screen.h"

#include <cmath>

#include "service/api.h"
#include "ui/kit/draw.h"
#include "ui/toolkit/navigator.h"

namespace kovra {

namespace hv = historyview;

// ---------------------------------------------------------------- rows

MovementMark::MovementMark(bool credit) : FixedSquare(36), credit_(credit) {}

bool MovementMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double s = side();
  // The allocation can be larger than the mark, so half of the surplus goes on each side: a side
  // of 36 in a width of 50 starts at 7.
  const double x = (get_allocated_width() - s) / 2.0, y = (get_allocated_height() - s) / 2.0;
  cr->arc(x + s / 2, y + s / 2, s / 2, 0, 2 * M_PI);
  if (credit_) Color(kCreditCircle).apply(cr, 0.16);
  else C::fill().apply(cr);
  cr->fill();
  const int icon = 20;
  // The same centring inside the circle: with a side of 36, the icon of 20 starts 8 in from the
  // edge.
  Icon::paint(cr, credit_ ? "plus" : "minus", x + (s - icon) / 2.0, y + (s - icon) / 2.0, icon,
              credit_ ? C::green() : C::dim(), get_scale_factor());
  return false;
}

// The texts are taken from the item once, here, so a changed movement needs a new row. The child
// widgets are members and live as long as the row does.
MovementRow::MovementRow(const hv::Item& item)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      row_(Gtk::ORIENTATION_HORIZONTAL, 12),
      mark_(hv::credit(item)),
      texts_(Gtk::ORIENTATION_VERTICAL, 2),
      title_(hv::kindLabel(item.kind, item.amount), 17),
      subtitle_(hv::subtitle(item), 13, 400, tint::dim),
      right_(Gtk::ORIENTATION_VERTICAL, 2),
      amount_(hv::amountText(item), 17, 600, hv::credit(item) ? tint::green : tint::text),
      balance_(hv::balanceText(item), 12, 400, tint::dim) {
  mark_.set_valign(Gtk::ALIGN_CENTER);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // The limit of two lines works only together with the wrapping and ellipsizing set around it.
  title_.set_lines(2);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(title_, false, false);
  texts_.pack_start(subtitle_, false, false);
  amount_.setTabularDigits(true);
  amount_.set_xalign(1);
  balance_.setTabularDigits(true);
  balance_.set_xalign(1);
  right_.set_valign(Gtk::ALIGN_CENTER);
  right_.pack_start(amount_, false, false);
  right_.pack_start(balance_, false, false);
  row_.pack_start(mark_, false, false);
  // Only the texts expand, so they take the spare width and keep the amounts at the right edge.
  row_.pack_start(texts_, true, true);
  row_.pack_start(right_, false, false);
  // Inside the row, so that the group's dividers fall between rows.
  row_.set_margin_start(14);
  row_.set_margin_end(16);
  row_.set_margin_top(10);
  row_.set_margin_bottom(10);
  pack_start(row_, true, true);
  show_all();
  // This has to follow show_all(), which would make the empty labels visible again and leave their
  // spacing in the column.
  subtitle_.set_visible(!subtitle_.get_text().empty());
  balance_.set_visible(!balance_.get_text().empty());
}

// ---------------------------------------------------------------- the page

HistoryScreen::HistoryScreen()
    : Page("HistoryScreen"),
      segments_({"Все", "Пополнения", "Списания"}, hv::kAll),
      states_([] {
        LoadStates::Options o;
        o.spinnerSize = 28;
        o.spinnerTop = 40;
        o.emptyText = "Здесь пока пусто";
        o.emptyTop = 40;
        return o;
      }()),
      list_(Gtk::ORIENTATION_VERTICAL, 0) {
  PageScaffold::Options o;
  o.title = "История";
  o.backLabel = "Профиль";
  // `done` travels with the load, which calls it once the new list or the error is on screen.
  o.refresh = [this](std::function<void()> done) { scope().spawn(load(std::move(done)), "history reload"); };
  scaffold_ = std::make_unique<PageScaffold>(std::move(o));
  if (auto* back = scaffold_->backPill())
    back->setAction([this] { scope().spawn(this->back(), "history back"); });

  segments_.setOnChange([this](int i) { setFilter(i); });
  auto& content = scaffold_->content();
  content.pack_start(segments_, false, false);
  states_.packInto(content);
  content.pack_start(list_, false, false);
  states_.addContent(list_);
  content.show_all();
  setContent(*scaffold_);

  // loading_ starts as true, so this puts up the spinner. The load is started last, when the
  // widgets it updates are in place.
  sync();
  scope().spawn(load({}), "history load");
}

HistoryScreen::~HistoryScreen() = default;

void HistoryScreen::reload() { scaffold_->refresh(); }

void HistoryScreen::setFilter(int filter) {
  // A value outside the three filters is ignored and the current one stays.
  if (filter < hv::kAll || filter > hv::kDebits) return;
  filter_ = filter;
  segments_.setSelected(filter);
  // No new request is needed: items_ holds the movements unfiltered, and sync() regroups them.
  sync();
}

Task<void> HistoryScreen::back() {
  if (Navigator* nav = navigator()) co_await nav->maybePop();
}

Task<void> HistoryScreen::load(std::function<void()> done) {
  // Taken before the first suspension, because the page may be destroyed while the request runs.
  // Members may be touched after the co_await only once this has been tested.
  auto alive = scope().alive();
  // The previous list stays while the new one loads; an old error goes.
  error_.reset();
  // After the first load loading_ stays false, so a reload shows the old rows here instead of the
  // spinner.
  sync();
  Cancel cancel = scope().token();
  try {
    auto list = co_await Api::transactions(cancel);
    if (!alive) co_return;
    // Nothing suspends between this clear and the sync() below, so the screen is not built from a
    // half-filled list.
    items_.clear();
    for (const auto& t : list) items_.push_back(hv::read(t));
    // Tells sync() that the rows are out of date, even if the new list has the same length.
    ++generation_;
  } catch (const Cancelled&) {
    co_return;
  } catch (...) {
    if (!alive) co_return;
    // std::current_exception() holds the failure only inside the handler. items_ is left alone, so
    // the next reload can show the old rows while it waits.
    error_ = Api::humanError(std::current_exception());
  }
  loading_ = false;
  sync();
  // Reached after success and after an error alike. The first load passes an empty function, hence
  // the test.
  if (done) done();
}

void HistoryScreen::sync() {
  const bool failed = !loading_ && error_.has_value();
  bool any = false;
  if (!loading_ && !failed) {
    for (const auto& item : items_)
      if (hv::keep(item, filter_)) {
        any = true;
        break;
      }
  }
  // generation_ and shown_ start out different, so the first list with something to show gets
  // built. When nothing passes the filter the old widgets are kept: going from credits to empty
  // debits and back rebuilds nothing.
  if (any && (shown_ != generation_ || shownFilter_ != filter_)) fill();
  if (loading_) states_.showLoading();
  else if (failed) states_.showError(*error_);
  else if (!any) states_.showEmpty();
  else states_.showContent();
}

void HistoryScreen::fill() {
  shown_ = generation_;
  shownFilter_ = filter_;
  // sections_ owns these widgets, so they are taken out of list_ first and destroyed by the
  // clear() below.
  for (auto& s : sections_) {
    if (s.heading) list_.remove(*s.heading);
    list_.remove(*s.group);
  }
  sections_.clear();
  // Item::time is in seconds, hence the division. One `now` for the whole list keeps "Сегодня" and
  // "Вчера" consistent between groups.
  const std::int64_t now = Clock::get().epochMs() / 1000;
  for (auto& day : hv::days(items_, filter_, now)) {
    Section s;
    if (!day.label.empty()) {
      s.heading = std::make_unique<SectionHeader>(day.label);
      s.heading->set_halign(Gtk::ALIGN_START);
      s.heading->set_margin_start(4);
      s.heading->set_margin_top(22);
      s.heading->set_margin_bottom(8);
      list_.pack_start(*s.heading, false, false);
      s.heading->show();
    }
    s.group = std::make_unique<Group>(64);
    // Without a heading, the group takes over the heading's top margin of 22.
    if (day.label.empty()) s.group->set_margin_top(22);
    for (const auto& item : day.items) {
      auto row = std::make_unique<MovementRow>(item);
      s.group->addRow(*row);
      // Moving the pointer leaves the row at the same address, so the reference given to addRow()
      // still holds.
      s.rows.push_back(std::move(row));
    }
    list_.pack_start(*s.group, false, false);
    s.group->show();
    sections_.push_back(std::move(s));
  }
}

std::vector<std::string> HistoryScreen::headings() const {
  std::vector<std::string> out;
  if (!list_.get_visible()) return out;
  // A group without a heading adds "", so the result has one entry per group.
  for (const auto& s : sections_) out.push_back(s.heading ? s.heading->get_text().raw() : "");
  return out;
}

std::vector<MovementRow*> HistoryScreen::rows() const {
  // The pointers are borrowed and become invalid when fill() next rebuilds the sections.
  std::vector<MovementRow*> out;
  if (!list_.get_visible()) return out;
  for (const auto& s : sections_)
    for (const auto& r : s.rows) out.push_back(r.get());
  return out;
}

}  // namespace kovra
