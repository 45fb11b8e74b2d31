// The grouped list card.
#pragma once

#include <optional>
#include <vector>

#include <gtkmm/box.h>

#include "ui/kit/palette.h"

namespace kovra {

// A card (radius 24, `card` or the given colour) holding rows one under the
// other, with a one-unit `sep` divider between visible neighbours that starts
// `indent` units from the left edge: n visible rows get n-1 dividers, none
// above the first or below the last. Rows are clipped to the card's corners,
// so their press highlight follows the rounding.
class Group : public Gtk::Box {
 public:
  static constexpr double kRadius = 24;

  explicit Group(int dividerIndent = 16, std::optional<Tint> background = std::nullopt);

  void addRow(Gtk::Widget& row);
  void removeRow(Gtk::Widget& row);
  void clearRows();
  std::vector<Gtk::Widget*> rows() const;

  void setDividerIndent(int indent);
  int dividerIndent() const { return indent_; }
  void setBackground(std::optional<Tint> background);

  // The y of each divider, in the group's coordinates, as last laid out.
  std::vector<int> dividers() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int indent_;
  std::optional<Tint> background_;
};

}  // namespace kovra
