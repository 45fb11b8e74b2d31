/*
 * Draws a row of equal segments over a rounded track, with a thumb that slides to the selected
 * one. A press only reports its index through the change action; nothing moves until the owner
 * calls setSelected. That call stores the target and starts a frame callback, tick, which moves
 * thumb_ a little each frame, and on_draw turns thumb_ into pixels.
 */
#include "ui/kit/segmented.h"

#include <cmath>

#include <gdkmm/frameclock.h>

#include "ui/kit/draw.h"

namespace kovra {

namespace {
constexpr int kHeight = 40;
constexpr double kInset = 3;
constexpr double kDuration = 0.18;
}  // namespace

Segmented::Segmented(std::vector<Glib::ustring> labels, int selected, Change onChange)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), selected_(selected), onChange_(std::move(onChange)),
      thumb_(selected) {
  set_homogeneous(true);
  set_size_request(-1, kHeight);
  set_hexpand(true);
  for (int i = 0; i < int(labels.size()); ++i) {
    auto label = std::make_unique<StyledLabel>(labels[i], 14, 600);
    label->set_xalign(0.5);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_margin_start(8);
    label->set_margin_end(8);
    // The corner radius is 40 / 2 - 3 = 17, the same as the thumb's at that height, so the two
    // shapes match.
    auto segment = std::make_unique<Pressable>(*label, [this, i] {
      if (onChange_) onChange_(i);
    }, kHeight / 2.0 - kInset);
    segment->setAccessibleName(labels[i]);
    segment->set_hexpand(true);
    pack_start(*segment, true, true);
    segment->show_all();
    labels_.push_back(std::move(label));
    segments_.push_back(std::move(segment));
  }
  if (auto acc = get_accessible()) acc->set_role(Atk::ROLE_PAGE_TAB_LIST);
}

void Segmented::setSelected(int index) {
  if (index == selected_) return;
  selected_ = index;
  // Starting from the thumb's present place, not the old index, lets a change in mid-slide go on
  // without a jump.
  from_ = thumb_;
  // Zero makes the next tick take its own frame time as the start of the slide.
  start_ = 0;
  // A running callback is reused, as it reads the new target itself. An unmapped switch has no
  // slide to show, so the thumb jumps.
  if (get_mapped() && !tickId_) {
    tickId_ = add_tick_callback(sigc::mem_fun(*this, &Segmented::tick));
  } else if (!get_mapped()) {
    thumb_ = index;
  }
  queue_draw();
}

bool Segmented::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (!start_) start_ = now;
  // Frame time is in microseconds: 45000 of them are 0.045 s, and 0.045 / 0.18 gives t = 0.25.
  // That eases to 0.125, so a slide from 0 to 2 stands at 0.25.
  double t = std::min(1.0, (now - start_) / 1e6 / kDuration);
  // Ease-in-out, as the platform's default curve.
  const double eased = t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
  thumb_ = from_ + (selected_ - from_) * eased;
  queue_draw();
  if (t >= 1) {
    thumb_ = selected_;
    // Returning false removes the callback, so the id is cleared with it; otherwise the next
    // setSelected would not add a new one.
    tickId_ = 0;
    return false;
  }
  return true;
}

void Segmented::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  draw::extendClip(*this, int(draw::kRingWidth) + 1);
}

bool Segmented::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  draw::roundedRect(cr, 0, 0, w, h, h / 2);
  C::fill().apply(cr);
  cr->fill();
  // An index out of range, such as -1, draws the track without a thumb. The check for segments
  // also keeps the division by count() from zero.
  if (!segments_.empty() && selected_ >= 0 && selected_ < count()) {
    const double segW = w / count();
    // With w = 306 and three segments, segW is 102; thumb_ = 1 gives x = 105 and a thumb 96 wide.
    const double x = thumb_ * segW + kInset;
    const double tw = segW - 2 * kInset;
    const double th = h - 2 * kInset;
    draw::shadow(cr, x, kInset, tw, th, th / 2, Shadow{0, 1, 4, Color(C::dark() ? 0x40000000 : 0x1F000000)});
    draw::roundedRect(cr, x, kInset, tw, th, th / 2);
    C::segOn().apply(cr);
    cr->fill();
  }
  // The children come last, so the labels lie over the thumb.
  return Gtk::Box::on_draw(cr);
}

}  // namespace kovra
