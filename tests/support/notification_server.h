// A stand-in desktop notification server: org.freedesktop.Notifications on
// the session bus, as far as libnotify uses it, recording what it is asked to
// show and to close.
//
// It answers from a thread of its own: libnotify's calls are synchronous
// D-Bus calls made from the test's main loop, which therefore cannot be the
// one that answers them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainLoop GMainLoop;

namespace kovra::test {

class NotificationServer {
 public:
  struct Shown {
    std::string summary, body;
    std::vector<std::string> actions;  // key, label, key, label …
    unsigned replaces = 0;             // the id of the bubble it replaces, 0 for a new one
  };

  // Takes the name on the bus DBUS_SESSION_BUS_ADDRESS names (a PrivateBus);
  // returns once it owns it.
  NotificationServer();
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  std::vector<Shown> shown();
  int closed();

 private:
  void run(std::string address);
  void record(const std::string& method, void* params, void* invocation);

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::string error_;
  std::vector<Shown> shown_;
  int closed_ = 0;
  unsigned issued_ = 0;
};

}  // namespace kovra::test
