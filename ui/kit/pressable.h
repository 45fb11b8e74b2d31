// The kit's tap target: any child becomes a keyboard-reachable button.
#pragma once

#include <functional>

#include <gtkmm/button.h>

namespace kovra {

// A click or tap anywhere on the child (transparent parts included) runs the
// action; it takes keyboard focus, and Enter, Space and the other activate keys
// run the same action. While it has focus and the window is in keyboard mode
// (GTK's focus-visible, set by key presses and cleared here by pointer
// presses) it draws a FocusRing around the child. It has no press look of its
// own: children that want one read pressed().
//
// Built on Gtk::Button so assistive technology sees a push button with a
// "click" action and the accessible name given here.
class Pressable : public Gtk::Button {
 public:
  using Action = std::function<void()>;

  Pressable();
  explicit Pressable(Action action, double ringRadius = 12);
  Pressable(Gtk::Widget& child, Action action, double ringRadius = 12);
  ~Pressable() override;

  void setAction(Action action);
  bool hasAction() const { return static_cast<bool>(action_); }

  void setRingRadius(double radius);
  // Draws the ring `inset` units inside the bounds instead of outside, for
  // controls whose parent clips them (rows inside a rounded card).
  void setRingInset(double inset);

  void setAccessibleName(const Glib::ustring& name);
  Glib::ustring accessibleName() const;

  // The ring is drawn now: focused and in keyboard mode.
  bool focusShown() const;
  // The pointer (or an activate key) holds it down.
  bool pressed() const;

  // Runs the action as a click would; used by activate keys and tests alike.
  void press();

 protected:
  void on_clicked() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_button_press_event(GdkEventButton* event) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

  // Painted under the child, in the widget's own coordinates.
  virtual void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  // Painted over the child, before the focus ring.
  virtual void paintOver(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  // Painted last, over the focus ring too (a count badge stays readable).
  virtual void paintTop(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  // Whether to draw the ring at all (PrimaryButton shows focus otherwise).
  virtual bool wantsRing() const { return true; }
  // Called after setAction, for controls whose look depends on having one.
  virtual void actionChanged() {}

 private:
  void init(double ringRadius);

  Action action_;
  double ringRadius_ = 12;
  double ringInset_ = -1;  // < 0: outside
  sigc::connection focusVisibleWatch_;
};

}  // namespace kovra
