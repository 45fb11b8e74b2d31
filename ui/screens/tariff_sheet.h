// The tariff sheet: the two tariff cards, the status line and the button
// that closes the sheet with the picked tariff.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "ui/kit/kit.h"
#include "ui/toolkit/modal.h"

namespace kovra {

// A small grey pill with a word, such as the "сейчас" of the current tariff.
class SoftTag : public StyledLabel {
 public:
  explicit SoftTag(const Glib::ustring& text);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
};

// The selection mark at the right of a card: a filled blue check circle, or
// an empty grey circle.
class SelectionMark : public FixedSquare {
 public:
  SelectionMark();
  void setOn(bool on);
  bool on() const { return on_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool on_ = false;
};

// One tariff, pressable as a whole: its tile, name (with "сейчас" for the
// current one), price per day, subtitle, bullets and selection mark. The
// chosen card has a 2-unit brand-blue border that fades in and out over
// 180 ms.
class TariffCard : public Pressable {
 public:
  static constexpr double kRadius = 24;
  static constexpr double kFadeSeconds = 0.18;

  TariffCard(const std::string& kind, bool current, const Glib::ustring& subtitle,
             const std::vector<Glib::ustring>& bullets, const std::string& icon, Tint tile, Action action);

  const std::string& kind() const { return kind_; }
  void setChosen(bool chosen);
  bool chosen() const { return chosen_; }
  bool currentBadgeShown() const { return now_.get_visible(); }
  // The border's opacity as drawn at the last frame (0 … 1).
  double border() const { return border_; }

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;

 private:
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void describe();

  std::string kind_;
  bool chosen_ = false;
  double border_ = 0, from_ = 0;
  gint64 start_ = 0;
  guint tickId_ = 0;
  Gtk::Box row_;
  IconTile tile_;
  Gtk::Box texts_;
  Gtk::Box top_;
  StyledLabel name_;
  SoftTag now_;
  StyledLabel price_;
  StyledLabel subtitle_;
  std::vector<std::unique_ptr<StyledLabel>> bullets_;
  SelectionMark mark_;
  Glib::ustring details_;
};

// The sheet, created with the current kind and the balance in kopecks; it
// closes with the picked kind (a std::string) or is dismissed.
class TariffSheet : public BottomSheet {
 public:
  TariffSheet(std::string current, std::int64_t balanceCents);
  ~TariffSheet() override;

  const std::string& current() const { return current_; }
  const std::string& chosen() const { return chosen_; }
  void choose(const std::string& kind);

  bool toPlus() const;
  int extra() const;
  bool enough() const;
  std::int64_t days() const;

  // One tariff card.
  std::unique_ptr<TariffCard> option(const std::string& kind, const Glib::ustring& subtitle,
                                     const std::vector<Glib::ustring>& bullets, Tint tile);

  // For tests and focus.
  TariffCard& card(int index) { return *cards_.at(index); }
  PrimaryButton& button() { return *button_; }
  SheetHeader& header() { return header_; }
  Glib::ustring statusText() const { return status_.get_text(); }

  void focusFirst() override;

 private:
  void sync();

  std::string current_;
  std::int64_t balance_;
  std::string chosen_;
  MaxWidth column_;
  Gtk::Box box_;
  SheetHeader header_;
  Footnote intro_;
  std::vector<std::unique_ptr<TariffCard>> cards_;
  Footnote status_;
  std::unique_ptr<PrimaryButton> button_;
};

}  // namespace kovra
