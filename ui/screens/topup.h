// The top-up: the amount sheet, the payment page in the browser and the
// dialog that waits for the money to arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entrybuffer.h>
#include <gtkmm/label.h>

#include "async/async.h"
#include "async/broadcast.h"
#include "ui/kit/kit.h"
#include "ui/toolkit/modal.h"

namespace kovra {

class Page;

class Topup {
 public:
  static constexpr Ms kPollEvery{5000};

  // The whole flow, started from any page: the amount sheet over the window,
  // the payment created by the service and opened in the browser, then the
  // wait dialog. True when the dialog saw the payment arrive and the user
  // closed it; false in every other case (the caller refreshes the Store
  // either way). Messages go to `view`'s messenger; when `view` goes away,
  // nothing more is shown.
  static Task<bool> start(Page& view, std::int64_t balanceCents);
};

// One preset amount under the field; filled brand blue while it is the
// amount typed.
class AmountChip : public Pressable {
 public:
  AmountChip(std::int64_t value, Action action);
  std::int64_t value() const { return value_; }
  void setOn(bool on);
  bool on() const { return on_; }

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;

 private:
  std::int64_t value_;
  bool on_ = false;
  StyledLabel label_;
};

// The amount sheet: closes with the amount in roubles (a std::int64_t) or is
// dismissed.
class AmountSheet : public BottomSheet {
 public:
  AmountSheet();
  ~AmountSheet() override;

  // Whole roubles with the thousands blank: 1 000, 15 000.
  static std::string rub(std::int64_t n);

  std::int64_t amount() const;
  bool valid() const;
  // Puts `n` into the field, the caret after it.
  void set(std::int64_t n);

  // For tests and focus.
  OrvikField& field() { return *field_; }
  PrimaryButton& button() { return *button_; }
  SheetHeader& header() { return header_; }
  AmountChip& chip(int index) { return *chips_.at(index); }
  StyledLabel& rangeLine() { return range_; }
  GroupRow& daysRow() { return *daysRow_; }
  void focusFirst() override;

 private:
  void sync();
  void submit();
  std::string text() const;

  Glib::RefPtr<Gtk::EntryBuffer> holder_;
  MaxWidth column_;
  Gtk::Box box_;
  SheetHeader header_;
  Gtk::Box amountRow_;
  std::unique_ptr<OrvikField> field_;
  StyledLabel currency_;
  StyledLabel range_;
  Gtk::Box chipRow_;
  std::vector<std::unique_ptr<AmountChip>> chips_;
  SectionHeader methodHeader_;
  Group methods_;
  IconTile sbpTile_, daysTile_;
  Icon sbpCheck_;
  std::unique_ptr<GroupRow> sbpRow_, daysRow_;
  std::unique_ptr<PrimaryButton> button_;
  Footnote note_;
  Glib::RefPtr<Gtk::CssProvider> digits_;
  Subscription storeWatch_;
};

// Waits for the payment: polls the account every 5 seconds until the balance
// is above the one before the payment, then says so. It cannot be dismissed
// by a click outside or Escape; its one action closes it with whether the
// payment arrived (a bool).
class WaitDialog : public Modal {
 public:
  WaitDialog(std::int64_t amountRub, std::int64_t balanceBeforeCents);
  ~WaitDialog() override;

  bool paid() const { return paid_; }
  bool polling() const { return timer_.active(); }
  Gtk::Label& titleLabel() { return title_; }
  Gtk::Label& textLabel() { return text_; }
  Gtk::Button& action() { return action_; }

 private:
  void tick();
  Task<void> poll();
  void sync();

  std::int64_t amount_;
  std::int64_t before_;
  bool paid_ = false;
  PeriodicTimer timer_;
  Gtk::Label title_, text_;
  Gtk::Box middle_;
  RowSpinner spinner_;
  Icon done_;
  Gtk::Box actions_;
  Gtk::Button action_;
  Scope scope_;
};

}  // namespace kovra
