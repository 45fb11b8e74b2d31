#include "ui/toolkit/view.h"

#include <gdkmm/frameclock.h>
#include <gdkmm/general.h>
#include <glibmm/main.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "async/errors.h"
#include "ui/toolkit/guard.h"

namespace kovra {

namespace {
View* currentView = nullptr;
}

namespace {
// The launcher is plain GTK; gtkmm's type wrappers must be set up before the
// first gtkmm object exists. Called from the initialiser of the virtual
// base, which runs before any other part of the view is made; gives the
// view's type name.
const char* gtkmmReady() {
  static bool ready = (Gtk::Main::init_gtkmm_internals(), true);
  (void)ready;
  return "KovraView";
}
}  // namespace

View::View(const Project& project)
    : Glib::ObjectBase(gtkmmReady()), project_(project), plugins_(*this) {
  background_.set_rgba(0xF2 / 255.0, 0xF2 / 255.0, 0xF7 / 255.0, 1.0);
  set_visible_window(false);
  set_app_paintable(true);
  currentView = this;
  // Before any handler of the window runs.
  installSignalGuard();
}

void View::onAfterPaint(GdkFrameClock* clock, gpointer self) {
  auto* v = static_cast<View*>(self);
  g_signal_handler_disconnect(clock, v->afterPaintHandler_);
  v->afterPaintHandler_ = 0;
  v->afterPaintClock_.reset();
  v->painted_ = true;
  g_debug("view: first frame painted");
}

View::~View() {
  // The clock may have dropped its handlers already (window unrealised).
  if (afterPaintHandler_ &&
      g_signal_handler_is_connected(afterPaintClock_->gobj(), afterPaintHandler_)) {
    g_signal_handler_disconnect(afterPaintClock_->gobj(), afterPaintHandler_);
  }
  if (currentView == this) currentView = nullptr;
}

View* View::current() { return currentView; }

void View::setBackgroundColour(const Gdk::RGBA& colour) {
  background_ = colour;
  queue_draw();
}

bool View::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gdk::Cairo::set_source_rgba(cr, background_);
  cr->paint();
  return Gtk::EventBox::on_draw(cr);
}

void View::on_realize() {
  Gtk::EventBox::on_realize();
  if (root_) requestFirstFrame();
  if (started_) return;
  started_ = true;
  // Not from here: the launcher registers the plug-ins right after
  // realising the view, and the application's first steps need them.
  auto alive = scope_.alive();
  Glib::signal_idle().connect_once([this, alive] {
    if (alive) scope_.spawn(runEntryPoint(), "application entry point");
  });
}

Task<void> View::runEntryPoint() {
  auto alive = scope_.alive();
  std::string failure;
  if (!project_.entryPoint()) {
    failure = "no application entry point is registered";
  } else {
    try {
      co_await project_.entryPoint()();
    } catch (...) {
      failure = describe(std::current_exception());
    }
  }
  if (!alive) co_return;
  entryDone_ = true;
  if (failure.empty()) co_return;
  if (entryFailed_.empty()) {
    g_critical("the application did not start: %s", failure.c_str());
  } else {
    entryFailed_.emit(failure);
  }
}

void View::mount(std::unique_ptr<Gtk::Widget> root) {
  if (root_) remove();
  root_ = std::move(root);
  if (root_) {
    add(*root_);
    root_->show();
  }
  requestFirstFrame();
}

// GTK 3 paints nothing while a window is unmapped (its frame clock stays
// frozen until the window is shown), so the frame the launcher waits for is
// the root widget styled and measured at the window's size: everything the
// first paint needs is then ready, and mapping the window paints the
// application's content straight away — never an empty window. The paint
// itself is reported too, for the start-up benchmark.
void View::requestFirstFrame() {
  if (firstFrame_ || frameRequested_ || !get_realized()) return;
  frameRequested_ = true;
  auto alive = scope_.alive();
  Glib::signal_idle().connect_once(
      [this, alive] {
        if (!alive) return;
        if (root_) {
          Gtk::Requisition min, nat;
          root_->get_preferred_size(min, nat);
        }
        firstFrame_ = true;
        firstFrameSignal_.emit();
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

void View::on_map() {
  Gtk::EventBox::on_map();
  if (painted_ || afterPaintHandler_) return;
  if (auto clock = get_frame_clock()) {
    afterPaintClock_ = clock;
    afterPaintHandler_ =
        g_signal_connect(clock->gobj(), "after-paint", G_CALLBACK(&View::onAfterPaint), this);
  }
}

}  // namespace kovra
