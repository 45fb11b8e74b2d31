// MyApplication: the GTK application object of kovra-vpn — single instance
// on the session bus, the main window, and the toolkit's view inside it.
#pragma once

#include <gtk/gtk.h>

#include <string>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

inline constexpr const char* kApplicationId = "com.pellam.orvik_client";

// Sets the program name to the application id and makes the application.
MyApplication* my_application_new();

// Non-zero when the application failed after start (its entry point threw).
int my_application_failure_status(MyApplication* self);

namespace kovra {
class Registrar;
class PluginRegistry;

// The window background before the first frame: "#000000" when the GNOME
// colour-scheme key reads "prefer-dark", else "#F2F2F7" (also without the
// schema or the key).
std::string launcherBackground();

// Whether a window on `screen` gets a plain title from the window manager
// instead of our header bar: X11 with a window manager other than GNOME Shell.
bool usePlainTitle(GdkScreen* screen);

// Registers the native plug-ins in their order: screen information, URL
// opening, window control.
void register_plugins(PluginRegistry& registry);
}  // namespace kovra
