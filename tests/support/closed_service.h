// Settings whose service is a closed loopback port: every request the program
// makes fails at once, and nothing leaves the machine.
#pragma once

#include "platform/settings.h"

namespace kovra::test {

inline void useClosedService() {
  Settings s = Settings::defaults();
  s.apiHosts = {"127.0.0.1"};
  s.apiPort = 9;
  s.hostsListUrl = "http://127.0.0.1:9/hosts.json";
  Settings::setForTest(s);
}

}  // namespace kovra::test
