// "Уведомления": the service's news for the account, newest first. The items
// that were unread when the screen opened carry a blue dot; loading them
// tells the service that everything shown has been read, which clears the
// bell badges. Pull to load again.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "state/news.h"
#include "ui/kit/kit.h"
#include "ui/kit/load_states.h"
#include "ui/toolkit/page.h"

namespace kovra {

// One item: the dot, the title and the date on one line, the body under them
// as text the user can select and copy.
class NewsCard : public Group {
 public:
  NewsCard(const News::Item& item, bool unread);
  bool unread() const { return dot_.get_visible(); }
  Glib::ustring title() const { return title_.get_text(); }
  Glib::ustring date() const { return date_.get_text(); }
  Gtk::Label& body() { return body_; }

 private:
  class Dot : public FixedSquare {
   public:
    Dot();

   protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  };
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box head_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Dot dot_;
  StyledLabel title_;
  StyledLabel date_;
  StyledLabel body_;
};

class NewsScreen : public Page {
 public:
  NewsScreen();

  // For tests.
  bool loading() const { return !items_; }
  std::int64_t boundary() const { return boundary_; }
  std::vector<NewsCard*> cards() const;
  bool emptyShown() const { return states_.emptyShown(); }
  PageScaffold& scaffold() { return scaffold_; }

 protected:
  void onShown() override;

 private:
  Task<void> load(std::function<void()> done);
  void sync();

  PageScaffold scaffold_;
  LoadStates states_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 12};
  std::vector<std::unique_ptr<NewsCard>> cards_;
  std::optional<News::Items> items_;
  std::int64_t boundary_ = 0;
  bool started_ = false;
};

}  // namespace kovra
