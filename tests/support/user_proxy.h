// The user's own manual proxy on GNOME, different in every key the program
// touches: tests set it before a start and expect it back after the stop.
// The keys are in the order the program backs them up.
#pragma once

namespace kovra::test {

inline constexpr const char* kUserGnomeProxy[][3] = {
    {"org.gnome.system.proxy", "mode", "'manual'"},
    {"org.gnome.system.proxy", "ignore-hosts", "['corp.lan']"},
    {"org.gnome.system.proxy.http", "host", "'proxy.lan'"},
    {"org.gnome.system.proxy.http", "port", "3128"},
    {"org.gnome.system.proxy.https", "host", "'secure.lan'"},
    {"org.gnome.system.proxy.https", "port", "3129"},
    {"org.gnome.system.proxy.socks", "host", "'socks.lan'"},
    {"org.gnome.system.proxy.socks", "port", "1080"},
};

}  // namespace kovra::test
