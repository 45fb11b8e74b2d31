/*
 * Keeps the single Binding of the process and passes desktop and window changes on to the
 * registered observers. Brightness changes arrive from the Brightness it owns, lifecycle changes
 * from signals of the view's window, and both reach observers in the order they were added. Work
 * that needs a view goes to the current one, with a private channel registry and a stored root as
 * the fallback. Observers are held as plain pointers, so each must be removed before it is
 * destroyed.
 */
#include "ui/toolkit/binding.h"

#include <algorithm>

#include <gtkmm/window.h>

#include "platform/process_wide.h"
#include "ui/toolkit/guard.h"
#include "ui/toolkit/view.h"

namespace kovra {

namespace {
std::unique_ptr<Binding>& slot() {
  static std::unique_ptr<Binding> b;
  return b;
}
}  // namespace

Binding& Binding::ensureInitialized() {
  installSignalGuard();
  if (!slot()) {
    // The constructor is private, so make_unique could not call it.
    slot().reset(new Binding());
    slot()->watchWindow();
  }
  return *slot();
}

Binding* Binding::instance() { return slot().get(); }

// reset() empties the pointer before it deletes the object, so instance() is already null while
// the members die. A headless AppFrame destroyed here sees that and skips removeObserver.
void Binding::resetForTest() { slot().reset(); }

Binding::Binding() {
  brightness_ = std::make_unique<Brightness>([this](bool) { brightnessChanged(); });
}

Binding::~Binding() {
  // The handlers capture this, and the window may outlive the binding.
  for (auto& c : windowConns_) c.disconnect();
}

View* Binding::view() const { return View::current(); }

Channel& Binding::channel(const std::string& name) {
  if (auto* v = view()) return v->channels().channel(name);
  return ownChannels_.channel(name);
}

bool Binding::platformDark() const { return brightness_->dark(); }

void Binding::addObserver(PlatformObserver* o) {
  // Adding the same observer twice has no effect, so it gets one call per change.
  if (std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
}

void Binding::removeObserver(PlatformObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void Binding::brightnessChanged() {
  // Observers may add or remove others while being told. The loop walks a copy, and the lookup
  // skips those removed meanwhile; newly added ones wait for the next change.
  auto copy = observers_;
  for (auto* o : copy) {
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) {
      o->didChangePlatformBrightness();
    }
  }
}

void Binding::setLifecycleState(AppLifecycle s) {
  if (s == lifecycle_) return;
  // Stored before the calls, so an observer that reads lifecycleState() gets the new value.
  lifecycle_ = s;
  auto copy = observers_;
  for (auto* o : copy) {
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) {
      o->didChangeAppLifecycleState(s);
    }
  }
}

void Binding::runApp(std::unique_ptr<Gtk::Widget> root) {
  if (auto* v = view()) {
    v->mount(std::move(root));
    // ensureInitialized() may have run before there was a view, so the window is looked for again
    // here.
    watchWindow();
  } else {
    headlessRoot_ = std::move(root);
  }
}

Gtk::Widget* Binding::root() const {
  if (auto* v = view()) return v->root();
  return headlessRoot_.get();
}

// The window's focus and visibility are the application's lifecycle: focused
// is resumed, shown but unfocused is inactive, hidden (in the tray) is hidden.
void Binding::watchWindow() {
  // Connected once at most; a second set of handlers would only repeat the reports.
  if (!windowConns_.empty()) return;
  auto* v = view();
  // get_toplevel() returns the topmost widget even when that is not a window, hence the cast.
  auto* win = v ? dynamic_cast<Gtk::Window*>(v->get_toplevel()) : nullptr;
  if (!win) return;
  windowConns_.push_back(win->signal_focus_in_event().connect(
      [this](GdkEventFocus*) {
        setLifecycleState(AppLifecycle::Resumed);
        return false;
      },
      true));
  windowConns_.push_back(win->signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        setLifecycleState(AppLifecycle::Inactive);
        return false;
      },
      true));
  windowConns_.push_back(win->signal_unmap().connect([this] { setLifecycleState(AppLifecycle::Hidden); }));
  // A window shown again starts as Inactive; the focus event is what makes it Resumed.
  windowConns_.push_back(win->signal_map().connect([this] { setLifecycleState(AppLifecycle::Inactive); }));
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Ui, "Binding", &Binding::resetForTest);
}  // namespace

}  // namespace kovra
