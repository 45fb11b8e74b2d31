/*
 * Shows the account's news as a column of cards, with loading and empty states in the same place.
 * The first showing starts a load, and pulling the page down starts another; both run the same
 * coroutine. It stores the fetched items and the unread boundary, and the cards are then rebuilt
 * from those two fields alone. Until a first load has finished the items are unset, which is what
 * counts as loading, as distinct from a list that came back empty.
 */
#include "ui/screens/news_screen.h"

#include <cmath>

#include "ui/kit/draw.h"
#include "ui/screens/news_view.h"
#include "ui/screens/pushed_page.h"

namespace kovra {

namespace {

PageScaffold::Options options() {
  PageScaffold::Options o;
  o.title = "Уведомления";
  o.backLabel = "Назад";
  return o;
}

LoadStates::Options states() {
  LoadStates::Options o;
  // The feed is empty when it cannot be read: there is no error to show.
  o.errors = false;
  o.emptyText = "Пока уведомлений нет";
  o.emptyIcon = "bell";
  o.emptyTop = 64;
  return o;
}

// A key that is absent, null or not text gives an empty string, so an incomplete item still makes
// a card.
std::string member(const News::Item& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// ---------------------------------------------------------------- a card

NewsCard::Dot::Dot() : FixedSquare(8) {}

bool NewsCard::Dot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  C::accent().apply(cr);
  cr->arc(get_allocated_width() / 2.0, get_allocated_height() / 2.0, side() / 2.0, 0, 2 * M_PI);
  cr->fill();
  return false;
}

NewsCard::NewsCard(const News::Item& item, bool unread)
    : Group(16), title_(member(item, "title"), 17, 600), date_("", 13, 400, tint::dim), body_(member(item, "body"), 15) {
  date_.set_text(newsview::newsDate(member(item, "created_at")));
  dot_.set_valign(Gtk::ALIGN_CENTER);
  // Keeps the show_all() below from revealing the dot; `unread` alone decides that.
  dot_.set_no_show_all(true);
  dot_.get_accessible()->set_name("Не прочитано");
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  date_.set_valign(Gtk::ALIGN_START);
  date_.set_margin_top(2);
  head_.pack_start(dot_, false, false);
  head_.pack_start(title_, true, true);
  head_.pack_end(date_, false, false);
  body_.set_xalign(0);
  body_.set_line_wrap(true);
  body_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  body_.set_selectable(true);
  body_.setLineHeight(1.3);
  body_.set_no_show_all(true);
  box_.pack_start(head_, false, false);
  box_.pack_start(body_, false, false);
  box_.set_margin_start(16);
  box_.set_margin_end(16);
  box_.set_margin_top(14);
  box_.set_margin_bottom(14);
  box_.show_all();
  dot_.set_visible(unread);
  // A hidden child takes no box spacing, so a card without a body leaves no gap under its title.
  body_.set_visible(!body_.get_text().empty());
  addRow(box_);
  get_accessible()->set_name(title_.get_text());
}

// ---------------------------------------------------------------- the page

NewsScreen::NewsScreen() : Page("NewsScreen"), scaffold_(options()), states_(states()) {
  wireBack(*this, scaffold_);
  scaffold_.setRefresh([this](std::function<void()> done) { scope().spawn(load(std::move(done)), "news refresh"); });

  auto& c = scaffold_.content();
  states_.packInto(c);
  c.pack_start(list_, false, false);
  states_.addContent(list_);
  setContent(scaffold_);
  sync();
}

// Only the first call loads; coming back to the page keeps the cards it has.
void NewsScreen::onShown() {
  if (started_) return;
  started_ = true;
  scope().spawn(load({}), "news load");
}

Task<void> NewsScreen::load(std::function<void()> done) {
  auto alive = scope().alive();
  // Read before the refresh, because the boundary needs the count from before this load. With a
  // count of 2 and ids 9, 8, 7 the boundary is 7, and 9 and 8 get dots.
  const int before = News::unread()();
  News::Items items = co_await News::refresh();
  // The page may be gone after the wait; from here on its fields are used.
  if (!alive) co_return;
  boundary_ = newsview::unreadBoundary(items, before);
  items_ = std::move(items);
  sync();
  // Ends the pull gesture before the read mark is sent, so the user does not wait for that second
  // request. The first load passes no callback.
  if (done) done();
  if (!items_->empty()) {
    // The id is copied out before the wait and nothing of the page is used after it, so no second
    // alive check is needed.
    const std::int64_t newest = newsview::itemId(items_->front());
    co_await News::markRead(newest);
  }
}

// The pointers are borrowed and last only until the next sync(), which destroys the cards.
std::vector<NewsCard*> NewsScreen::cards() const {
  std::vector<NewsCard*> out;
  for (auto& c : cards_) out.push_back(c.get());
  return out;
}

void NewsScreen::sync() {
  if (!items_) states_.showLoading();
  else if (items_->empty()) states_.showEmpty();
  else states_.showContent();
  // cards_ owns the widgets, so each is taken out of the list before clear() deletes it.
  for (auto& c : cards_) list_.remove(*c);
  cards_.clear();
  if (!items_) return;
  for (const auto& item : *items_) {
    auto card = std::make_unique<NewsCard>(item, newsview::unreadDot(item, boundary_));
    list_.pack_start(*card, false, false);
    card->show();
    cards_.push_back(std::move(card));
  }
}

}  // namespace kovra
