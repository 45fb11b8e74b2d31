// The history of the account's balance: every top-up, charge, bonus and
// refund, newest first, grouped by day, with a filter for credits or debits.
// A page any navigator can show:
//
//   navigator.push(std::make_unique<HistoryScreen>());
//
// It reads the list once when created and again when pulled down.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "async/async.h"
#include "ui/kit/kit.h"
#include "ui/kit/load_states.h"
#include "ui/screens/history_view.h"
#include "ui/toolkit/page.h"

namespace kovra {

// The round mark that leads a movement: a green plus on a light green
// circle for a credit, a grey minus on `fill` otherwise.
class MovementMark : public FixedSquare {
 public:
  static constexpr std::uint32_t kCreditCircle = 0xFF24A148;
  explicit MovementMark(bool credit);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool credit_;
};

// One movement: mark, title and subtitle, the signed amount and the balance
// after it. Rows have no action.
class MovementRow : public Gtk::Box {
 public:
  explicit MovementRow(const historyview::Item& item);
  Glib::ustring title() const { return title_.get_text(); }
  Glib::ustring subtitle() const { return subtitle_.get_text(); }
  Glib::ustring amount() const { return amount_.get_text(); }
  Glib::ustring balance() const { return balance_.get_text(); }
  const StyledLabel& amountLabel() const { return amount_; }

 private:
  Gtk::Box row_;
  MovementMark mark_;
  Gtk::Box texts_;
  StyledLabel title_, subtitle_;
  Gtk::Box right_;
  StyledLabel amount_, balance_;
};

class HistoryScreen : public Page {
 public:
  HistoryScreen();
  ~HistoryScreen() override;

  // Reads the list again (the pull-down does the same).
  void reload();
  void setFilter(int filter);

  // State, for tests.
  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }
  int filter() const { return filter_; }
  // Day headings and rows as shown.
  std::vector<std::string> headings() const;
  std::vector<MovementRow*> rows() const;
  bool emptyShown() const { return states_.emptyShown(); }
  bool spinnerShown() const { return states_.spinnerShown(); }
  bool errorShown() const { return states_.errorShown(); }
  PageScaffold& scaffold() { return *scaffold_; }
  Segmented& segments() { return segments_; }

 private:
  struct Section {
    std::unique_ptr<SectionHeader> heading;
    std::unique_ptr<Group> group;
    std::vector<std::unique_ptr<MovementRow>> rows;
  };
  Task<void> load(std::function<void()> done);
  Task<void> back();
  void sync();
  void fill();

  std::unique_ptr<PageScaffold> scaffold_;
  Segmented segments_;
  LoadStates states_;
  Gtk::Box list_;
  std::vector<Section> sections_;

  std::vector<historyview::Item> items_;
  bool loading_ = true;
  std::optional<std::string> error_;
  int filter_ = historyview::kAll;
  // What the list was last filled from.
  std::uint64_t generation_ = 0, shown_ = ~std::uint64_t(0);
  int shownFilter_ = -1;
};

}  // namespace kovra
