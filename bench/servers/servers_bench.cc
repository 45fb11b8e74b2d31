// The servers tab with 500 servers: what a keystroke in the search costs.
// Each step changes the search text as typing does (the field's text, which
// re-fills the tab) and waits for the next painted frame. Two figures per
// step:
//   - time to paint: from the change until the frame that shows it is painted;
//   - longest frame: the longest single stretch the main loop was busy on it,
//     either the change's own handler or one frame (before-paint to
//     after-paint of the window's frame clock: layout and drawing).
// Under the longest frame: the change's handler alone, and the frame split
// into its layout (size requests and allocations) and its drawing.
// Steps per run: type "ф", "фи", "фин" one letter at a time, then clear the
// field; then type "герм" at once and clear it again. Each figure is
// min / median / max over the runs (at least 7).
//
// Run on a display: tests/support/with-display build/bench/servers/bench_servers [runs]
#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "state/store.h"
#include "test_support.h"
#include "ui/screens/servers_tab.h"

using namespace kovra;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print(const std::string& what, const std::vector<double>& v) {
  if (v.empty()) return;
  std::printf("%8.1f %8.1f %8.1f  %s\n", *std::min_element(v.begin(), v.end()), median(v),
              *std::max_element(v.begin(), v.end()), what.c_str());
}

// A catalogue as long as a large deployment's: countries with several cities
// each, a few automatic and live entries.
std::vector<Server> catalogue(int count) {
  static const char* countries[][2] = {
      {"🇩🇪", "Германия"}, {"🇳🇱", "Нидерланды"}, {"🇫🇮", "Финляндия"}, {"🇸🇪", "Швеция"}, {"🇫🇷", "Франция"},
      {"🇬🇧", "Великобритания"}, {"🇺🇸", "США"}, {"🇯🇵", "Япония"}, {"🇹🇷", "Турция"}, {"🇰🇿", "Казахстан"},
      {"🇵🇱", "Польша"}, {"🇪🇸", "Испания"}, {"🇮🇹", "Италия"}, {"🇨🇭", "Швейцария"}, {"🇦🇹", "Австрия"},
      {"🇨🇦", "Канада"}, {"🇸🇬", "Сингапур"}, {"🇱🇻", "Латвия"}, {"🇪🇪", "Эстония"}, {"🇷🇸", "Сербия"}};
  static const char* protocols[] = {"vless", "vmess", "trojan", "shadowsocks"};
  std::vector<Server> out;
  auto add = [&](std::string name, int i) {
    Server s;
    s.name = std::move(name);
    s.config = nlohmann::ordered_json::parse(std::string(R"({"outbounds":[{"protocol":")") + protocols[i % 4] +
                                             R"(","streamSettings":{"network":"tcp","security":"reality"}}]})");
    s.ping = 10 + (i * 37) % 300;
    out.push_back(std::move(s));
  };
  add("⚡ Авто — самый быстрый", 0);
  for (int i = 0; i < 4; ++i) add("🇷🇺 Живой · Москва " + std::to_string(i + 1), i);
  for (int i = 0; static_cast<int>(out.size()) < count; ++i) {
    const auto& c = countries[i % 20];
    add(std::string(c[0]) + " " + c[1] + " — узел " + std::to_string(i / 20 + 1), i);
  }
  return out;
}

gint64 now() { return g_get_monotonic_time(); }

struct Frames {
  gint64 begin = 0;
  gint64 laidOut = 0;
  gint64 longest = 0;
  gint64 longestLayout = 0;  // of the longest frame: before-paint to the end of layout
  gint64 longestPaint = 0;   // and the rest: drawing
  gint64 lastPainted = 0;
  int painted = 0;
};

void spin() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(7, std::atoi(argv[1])) : 9;
  static test::TempHome home;
  g_setenv("GSETTINGS_BACKEND", "keyfile", TRUE);
  Gtk::Main kit(argc, argv);

  Store::resetForTest();
  auto& s = Store::i();
  s.me = nlohmann::ordered_json::parse(R"({"balance_cents": 50000, "subscription": {"kind": "plus", "active": true}})");
  s.servers = catalogue(500);
  s.selected = s.servers[7].name;

  Gtk::Window win;
  win.set_default_size(390, 680);
  ServersTab tab;
  win.add(tab);
  tab.show();
  win.show();

  Frames f;
  GdkFrameClock* clock = gdk_window_get_frame_clock(win.get_window()->gobj());
  g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, Frames* f) { f->begin = now(); }), &f);
  // Runs after the toolkit's own layout handlers (which connect and
  // disconnect themselves frame by frame): marks the end of the size requests
  // and allocations.
  g_signal_connect_after(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, Frames* f) { f->laidOut = now(); }), &f);
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Frames* f) {
    if (!f->begin) return;
    const gint64 t = now();
    if (t - f->begin > f->longest) {
      f->longest = t - f->begin;
      const gint64 laidOut = f->laidOut >= f->begin ? f->laidOut : f->begin;
      f->longestLayout = laidOut - f->begin;
      f->longestPaint = t - laidOut;
    }
    f->lastPainted = now();
    ++f->painted;
  }), &f);
  auto waitPainted = [&](int frames) {
    const gint64 deadline = now() + 10 * G_USEC_PER_SEC;
    const int target = f.painted + frames;
    while (f.painted < target && now() < deadline) Gtk::Main::iteration(true);
  };
  waitPainted(2);

  struct Step {
    std::string label, text;
  };
  const std::vector<Step> steps = {{"type \"ф\" (500 → 25 rows)", "ф"},
                                   {"type \"фи\"", "фи"},
                                   {"type \"фин\"", "фин"},
                                   {"clear (→ 500 rows)", ""},
                                   {"type \"герм\" at once", "герм"},
                                   {"clear again", ""}};
  std::map<std::string, std::vector<double>> toPaint, longest, handlers, layout, paint;
  for (int run = 0; run < runs; ++run) {
    for (const auto& step : steps) {
      // Start from a quiet window: one frame painted after everything
      // pending was handled (a quiet window paints nothing by itself).
      spin();
      win.queue_draw();
      waitPainted(1);
      spin();
      f.longest = f.longestLayout = f.longestPaint = 0;
      f.begin = 0;
      const int before = f.painted;
      const gint64 t0 = now();
      tab.setSearchText(step.text);
      const gint64 handler = now() - t0;
      // A frame that began before the change does not show it.
      while (f.painted == before || f.lastPainted < t0 + handler) {
        if (now() - t0 > 10 * G_USEC_PER_SEC) break;
        Gtk::Main::iteration(true);
      }
      toPaint[step.label].push_back((f.lastPainted - t0) / 1000.0);
      longest[step.label].push_back(std::max(handler, f.longest) / 1000.0);
      handlers[step.label].push_back(handler / 1000.0);
      layout[step.label].push_back(f.longestLayout / 1000.0);
      paint[step.label].push_back(f.longestPaint / 1000.0);
    }
  }
  std::printf("servers tab, %zu servers, %d runs, ms\n     min   median      max\n", s.servers.size(), runs);
  for (const auto& step : steps) {
    print("time to paint: " + step.label, toPaint[step.label]);
    print("longest frame: " + step.label, longest[step.label]);
    print("  the change:  " + step.label, handlers[step.label]);
    print("  frame layout:" + step.label, layout[step.label]);
    print("  frame paint: " + step.label, paint[step.label]);
  }
  return 0;
}
