// The segmented switch.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/box.h>

#include "ui/kit/labels.h"
#include "ui/kit/pressable.h"

namespace kovra {

// A track (40 high, `fill`, radius 20) split into equal segments, one per
// label (14, semi-bold). The selected segment is a raised `segOn` thumb with
// a faint shadow, which slides over 180 ms when the selection changes.
// Activating any segment, the selected one included, calls the change action
// with its index; the owner decides the selection and sets it back.
class Segmented : public Gtk::Box {
 public:
  using Change = std::function<void(int)>;

  Segmented(std::vector<Glib::ustring> labels, int selected, Change onChange = {});

  void setSelected(int index);
  int selected() const { return selected_; }
  void setOnChange(Change onChange) { onChange_ = std::move(onChange); }
  int count() const { return int(segments_.size()); }
  Pressable& segment(int index) { return *segments_.at(index); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  int selected_;
  Change onChange_;
  std::vector<std::unique_ptr<Pressable>> segments_;
  std::vector<std::unique_ptr<StyledLabel>> labels_;
  double thumb_;      // thumb position in segments (animated)
  double from_ = 0;   // animation start position
  gint64 start_ = 0;  // animation start time, 0 before the first frame
  guint tickId_ = 0;
};

}  // namespace kovra
