// The engine's status in text form, where it leaves the program as JSON.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/vpn.h"

namespace kovra {
namespace {

using J = nlohmann::ordered_json;

TEST(VpnStatusText, EveryStateHasItsNameBothWays) {
  const std::pair<VpnState, const char*> cases[] = {
      {VpnState::Stopped, "stopped"},
      {VpnState::Connecting, "connecting"},
      {VpnState::Connected, "connected"},
      {VpnState::Error, "error"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_STREQ(toText(state), text);
    EXPECT_EQ(vpnStateFromText(text), state) << text;
  }
  // The lookup is exact: "Connected" differs only in case and "connected " only by a trailing
  // blank, yet both must give nullopt rather than a near match.
  for (const char* other : {"", "Connected", "connected ", "up", "stopping"})
    EXPECT_EQ(vpnStateFromText(other), std::nullopt) << other;
}

TEST(VpnStatusText, MapRoundTripKeepsTheEntriesAndTheirOrder) {
  VpnStatus s;
  s.state = VpnState::Connected;
  s.server = "🇳🇱 Нидерланды";
  // This value does not fit in 32 bits, so a narrower integer anywhere on the way would break the
  // comparisons below.
  s.since = 1767225600123;
  const J map = s.toJson();
  // Comparing the written text pins the key order as well as the values, and shows that an empty
  // error is still written as an entry.
  EXPECT_EQ(map.dump(), J({{"state", "connected"},
                           {"error", ""},
                           {"server", "🇳🇱 Нидерланды"},
                           {"since", 1767225600123}})
                            .dump());
  EXPECT_EQ(VpnStatus::fromJson(map), s);

  VpnStatus failed;
  failed.state = VpnState::Error;
  failed.error = "Нет связи через «FI-3». Выберите другой сервер или ⚡Авто";
  // Going through dump and parse checks that the non-ASCII message survives as text, along with
  // the server and since left at their defaults.
  EXPECT_EQ(VpnStatus::fromJson(J::parse(failed.toJson().dump())), failed);
}

TEST(VpnStatusText, MapsThatAreNotAStatusAreRefusedNamingTheEntry) {
  // Each input has a single defect, so the expected fragment can only be blamed on that entry.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "not an object"},
      {R"({"error": "", "server": "", "since": 0})", "\"state\""},
      {R"({"state": "up", "error": "", "server": "", "since": 0})", "unknown state \"up\""},
      {R"({"state": 1, "error": "", "server": "", "since": 0})", "\"state\" is not a text"},
      {R"({"state": "error", "error": null, "server": "", "since": 0})", "\"error\" is not a text"},
      {R"({"state": "stopped", "error": "", "since": 0})", "\"server\""},
      {R"({"state": "connected", "error": "", "server": "", "since": 1.5})", "\"since\" is not an integer"},
  };
  for (const auto& [text, mentions] : cases) {
    try {
      VpnStatus::fromJson(J::parse(text));
      // Reached only if nothing was thrown; the failure is recorded and the loop goes on. An
      // exception of another type, such as a parse error, is not caught here and fails the test.
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kovra
