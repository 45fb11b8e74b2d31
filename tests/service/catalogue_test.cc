// Pure pieces of the service client: host validation, the reply envelope,
// the message table, the server catalogue's parsing and derived values, the
// relay's configuration and the URL encodings.
#include <gtest/gtest.h>

#include "platform/settings.h"
#include "service/api.h"
#include "service/api_hosts.h"
#include "service/boot.h"
#include "test_support.h"

namespace kovra {
namespace {

using J = nlohmann::ordered_json;

// Pins the settings to two known hosts for each test. The process state is reset first and the
// test settings go in after it, so the host list starts from these two names, with the "lk." one
// current. TearDown resets again, so hosts changed by one test do not reach the next.
class Hosts : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetProcessState();
    Settings s = Settings::defaults();
    s.apiHosts = {"lk.kovra-vpn.example", "kovra-vpn.example"};
    Settings::setForTest(s);
  }
  void TearDown() override { test::resetProcessState(); }
};

// With the default settings the base carries no port. Setting apiPort to 8443 changes the next
// apiBase() result without touching the host list, so the base follows the settings in force at
// the time of the call.
TEST_F(Hosts, StartFromTheSettingsAndBuildTheBase) {
  EXPECT_EQ(apiHosts(), (std::vector<std::string>{"lk.kovra-vpn.example", "kovra-vpn.example"}));
  EXPECT_EQ(apiHost(), "lk.kovra-vpn.example");
  EXPECT_EQ(apiBase(), "https://lk.kovra-vpn.example");
  Settings s = Settings::get();
  s.apiPort = 8443;
  Settings::setForTest(s);
  EXPECT_EQ(apiBase(), "https://lk.kovra-vpn.example:8443");
}

TEST_F(Hosts, ValidationKeepsOnlyBareHostNames) {
  // Three of the twelve names survive, in input order. Outer blanks are trimmed and letters
  // lowered, so "  API.Example.COM " passes. A scheme, port, path, underscore, single label,
  // leading or trailing dot, empty label or empty text rejects the entry. A dotted IPv4 address
  // counts as a host name.
  const std::vector<std::string> raw{
      "  API.Example.COM ", "https://a.example.com", "b.example.com:443", "c_d.example.com",
      "single",             "trailing.example.com.", "e.example.com/path", "",
      "127.0.0.2",          "x-y.z9.example",        ".lead.example",      "dou..ble.example"};
  EXPECT_EQ(validHosts(raw),
            (std::vector<std::string>{"api.example.com", "127.0.0.2", "x-y.z9.example"}));
}

// The list is capped at eight: h0 to h7 stay, h8 and h9 are dropped from the end. Cutting the list
// is still a success, so setApiHosts returns true.
TEST_F(Hosts, TenValidNamesKeepTheFirstEight) {
  std::vector<std::string> raw;
  for (int i = 0; i < 10; ++i) raw.push_back("h" + std::to_string(i) + ".example.com");
  ASSERT_TRUE(setApiHosts(raw));
  ASSERT_EQ(apiHosts().size(), 8u);
  EXPECT_EQ(apiHosts().back(), "h7.example.com");
}

// A false result means the old list is still in force. A missing list, an empty one and one whose
// names all fail validation are treated alike, so a bad reply cannot leave the client without
// hosts.
TEST_F(Hosts, AllInvalidOrMissingChangesNothing) {
  EXPECT_FALSE(setApiHosts(std::vector<std::string>{"http://x.example.com", "nodot", "a_b.example"}));
  EXPECT_FALSE(setApiHosts(std::nullopt));
  EXPECT_FALSE(setApiHosts(std::vector<std::string>{}));
  EXPECT_EQ(apiHosts(), (std::vector<std::string>{"lk.kovra-vpn.example", "kovra-vpn.example"}));
}

TEST_F(Hosts, CurrentHostStaysWhenListedAndMovesToTheFirstOtherwise) {
  // Makes the second listed host current. The next list also has it in second place, which shows
  // that the current host is matched by name and not by position.
  noteApiHostAnswered("kovra-vpn.example");
  ASSERT_TRUE(setApiHosts(std::vector<std::string>{"new.example.com", "kovra-vpn.example"}));
  EXPECT_EQ(apiHost(), "kovra-vpn.example");
  // The current host is absent from this list, so the choice falls back to the first entry.
  ASSERT_TRUE(setApiHosts(std::vector<std::string>{"new.example.com", "other.example.com"}));
  EXPECT_EQ(apiHost(), "new.example.com");
  // A host that is no longer listed never becomes current.
  noteApiHostAnswered("kovra-vpn.example");
  EXPECT_EQ(apiHost(), "new.example.com");
}

// ---------------------------------------------------------------- decode

struct DecodeCase {
  int status;
  std::string body;
  std::optional<std::string> code;  // none: success
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// A case without a code only has to decode to an object. The others must throw an ApiError that
// carries both the expected code and the HTTP status passed in, even when that status is 200.
TEST_P(Decode, FollowsTheEnvelope) {
  const auto& c = GetParam();
  if (!c.code) {
    EXPECT_TRUE(Api::decode(c.status, c.body).is_object());
    return;
  }
  try {
    Api::decode(c.status, c.body);
    // Reached only when decode returned normally, which for a case with an expected code is the
    // failure.
    FAIL() << "decoded " << c.body;
  } catch (const ApiError& e) {
    EXPECT_EQ(e.code, *c.code);
    EXPECT_EQ(e.status, c.status);
  }
}

// A 2xx reply succeeds unless "ok" is false; a missing or null "ok" is accepted. With status 400
// even "ok":true fails. The code comes from "error": 42 becomes the text "42", and an empty or
// missing value becomes "error". Anything that does not parse to an object is bad_response,
// including invalid UTF-8, a cut object and arrays nested 100000 deep, which must end in an error
// and not exhaust the stack.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(DecodeCase{200, R"({"ok":true,"x":1})", std::nullopt},
                      DecodeCase{200, "{}", std::nullopt},
                      DecodeCase{201, R"({"ok":null})", std::nullopt},
                      DecodeCase{200, R"({"ok":false,"error":"same_tariff"})", "same_tariff"},
                      DecodeCase{200, R"({"ok":false,"error":""})", "error"},
                      DecodeCase{200, R"({"ok":false})", "error"},
                      DecodeCase{401, R"({"error":"unauthorized"})", "unauthorized"},
                      DecodeCase{400, R"({"ok":true})", "error"},
                      DecodeCase{409, R"({"error":42})", "42"},
                      DecodeCase{502, "<html><body>Bad gateway</body></html>", "bad_response"},
                      DecodeCase{200, "[]", "bad_response"},
                      DecodeCase{200, "", "bad_response"},
                      DecodeCase{200, "{\"a\":\"\xff\xfe\"}", "bad_response"},
                      DecodeCase{200, std::string(100000, '[') + std::string(100000, ']'),
                                 "bad_response"},
                      DecodeCase{200, R"({"ok":true)", "bad_response"}));

// ---------------------------------------------------------------- messages

TEST(HumanError, TableAndFallbacks) {
  // The no_password message names the account site, so the host is set here to a known value for
  // the comparison below.
  Settings s = Settings::defaults();
  s.accountSiteHost = "lk.example.org";
  Settings::setForTest(s);
  EXPECT_EQ(Api::humanError(ApiError("invalid_code", 400)), "Неверный код");
  EXPECT_EQ(Api::humanError(ApiError("device_removed", 200)),
            "Это устройство удалено в боте — верните его в разделе «Устройства»");
  EXPECT_EQ(Api::humanError(ApiError("invalid_amount", 400)), "Сумма — от 50 до 15 000 ₽");
  EXPECT_EQ(Api::humanError(ApiError("no_password", 400)),
            "Для этой почты нужно задать пароль на сайте lk.example.org");
  // A code outside the table is shown as it is after the "Ошибка: " prefix, so the user can still
  // quote it.
  EXPECT_EQ(Api::humanError(ApiError("sub_404", 404)), "Ошибка: sub_404");
  EXPECT_EQ(Api::humanError(ApiError("no_redirect", 500)), "Ошибка: no_redirect");
  // Exceptions other than ApiError read as a lost connection, even a thrown int inside an
  // exception_ptr. An ApiError held by an exception_ptr is unwrapped and looked up by its code;
  // "network" has that same text.
  EXPECT_EQ(Api::humanError(TimedOut()), "Нет соединения с сервером");
  EXPECT_EQ(Api::humanError(std::runtime_error("boom")), "Нет соединения с сервером");
  EXPECT_EQ(Api::humanError(std::make_exception_ptr(42)), "Нет соединения с сервером");
  EXPECT_EQ(Api::humanError(std::make_exception_ptr(ApiError("network", 0))),
            "Нет соединения с сервером");
  // These tests have no fixture to clean up, so the changed settings are put back by hand.
  Settings::resetForTest();
}

TEST(HumanError, EveryCodeOfTheTableHasItsOwnMessage) {
  const char* codes[] = {"invalid_phone", "too_many_attempts", "call_failed", "invalid_code",
                         "expired", "invalid_credentials", "email_taken", "already_registered",
                         "invalid_email", "not_verified", "no_password", "invalid_amount",
                         "ref_not_allowed", "weak_password", "name_required", "unauthorized",
                         "insufficient_balance", "same_tariff", "no_subscription", "panel_error",
                         "device_limit", "device_removed", "sub_inactive", "bad_response",
                         "network"};
  // A set drops duplicates, so its final size equals the number of codes only if no two messages
  // are the same text.
  std::set<std::string> messages;
  for (const char* c : codes) {
    std::string m = Api::humanErrorFor(c);
    // rfind with position 0 tests for a prefix. A message that starts with the fallback prefix
    // means the code is missing from the table.
    EXPECT_EQ(m.rfind("Ошибка: ", 0), std::string::npos) << c;
    messages.insert(m);
  }
  // Two codes share the "registered" wording but not the same text.
  EXPECT_EQ(messages.size(), std::size(codes));
}

// ---------------------------------------------------------------- catalogue

TEST(ParseServers, NamesEntriesAndSkipsNonObjects) {
  // Of six elements the three objects stay, in order. The one without "remarks" gets the default
  // name and the number 12 is turned into text; 5, "x" and null are skipped without an error.
  auto list = Api::parseServers(
      R"([{"remarks":"🇩🇪 Германия","outbounds":[]}, 5, "x", {"outbounds":[]}, {"remarks":12}, null])");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "🇩🇪 Германия");
  EXPECT_EQ(list[1].name, "Сервер");
  EXPECT_EQ(list[2].name, "12");
  EXPECT_FALSE(list[0].ping);
  EXPECT_FALSE(list[0].pinging);
  EXPECT_TRUE(Api::parseServers("[]").empty());
  // Bad elements are tolerated, but the top level must be an array: an object or cut text throws.
  EXPECT_THROW(Api::parseServers(R"({"remarks":"x"})"), ApiError);
  EXPECT_THROW(Api::parseServers("[{"), ApiError);
}

// A map sorted by key would give b, outbounds, remarks, z. The text must come back in the order
// received, so the configuration has to stay in an ordered JSON type.
TEST(ParseServers, KeepsTheConfigurationsMemberOrder) {
  auto list = Api::parseServers(R"([{"remarks":"a","z":1,"outbounds":[],"b":2}])");
  EXPECT_EQ(list[0].json(), R"({"remarks":"a","z":1,"outbounds":[],"b":2})");
}

TEST(Server, AutoAndLive) {
  Server s;
  s.name = "⚡ Авто";
  EXPECT_TRUE(s.isAuto());
  EXPECT_FALSE(s.isLive());
  s.name = "🇷🇺 Живой · Москва";
  EXPECT_TRUE(s.isLive());
  EXPECT_FALSE(s.isAuto());
}

struct TitleCase {
  std::string name, title, code;
};

class Titles : public ::testing::TestWithParam<TitleCase> {};

// Both values are derived from the name alone, so no Server object is needed.
TEST_P(Titles, TitleAndCode) {
  EXPECT_EQ(ServerView::title(GetParam().name), GetParam().title);
  EXPECT_EQ(ServerView::code(GetParam().name), GetParam().code);
}

// The code comes from the first flag: 🇱🇻 before 🇪🇪 gives LV. Plain letters "US" or half a flag
// give none. The title drops flags, emoji and arrows and collapses blanks, so the 🔥 case becomes
// "Быстрый сервер". If nothing would be left, as with "🇩🇪 ", the name is returned unchanged,
// trailing blank included. "⚡ Авто" keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, Titles,
    ::testing::Values(TitleCase{"🇩🇪  Германия", "Германия", "DE"},
                      TitleCase{"🇩🇪 ", "🇩🇪 ", "DE"},
                      TitleCase{"⚡ Авто", "⚡ Авто", ""},
                      TitleCase{"Швеция", "Швеция", ""},
                      TitleCase{"🔥 Быстрый\t сервер ✈️ 🇫🇮", "Быстрый сервер", "FI"},
                      TitleCase{"👨‍👩‍👧 Семья → US", "Семья US", ""},
                      TitleCase{"🇺", "🇺", ""},
                      TitleCase{"Латвия 🇱🇻 🇪🇪", "Латвия", "LV"}));

struct ProtocolCase {
  // JSON text put in as the value of "outbounds"; it need not be a list, which the last case uses.
  std::string outbounds;
  std::string label;
};

class Protocols : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(Protocols, Label) {
  Server s;
  s.config = J::parse(R"({"outbounds":)" + GetParam().outbounds + "}");
  EXPECT_EQ(s.protocol(), GetParam().label);
}

// The label describes the first outbound that is not freedom or blackhole. A missing network or
// "raw" reads as TCP, an unknown one such as kcp is shown as written, and security is left out
// when it is missing or "none". Hysteria has a fixed label whatever its stream settings say. With
// no proxy outbound the label is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Protocols,
    ::testing::Values(
        ProtocolCase{R"([{"protocol":"vless","streamSettings":{"network":"ws","security":"tls"}}])",
                     "VLESS · WebSocket · TLS"},
        ProtocolCase{R"([{"protocol":"freedom"},{"protocol":"vless","streamSettings":{"security":"reality"}}])",
                     "VLESS · TCP · Reality"},
        ProtocolCase{R"([{"protocol":"hysteria","streamSettings":{"network":"ws","security":"tls"}}])",
                     "Hysteria2"},
        ProtocolCase{R"([{"protocol":"trojan","streamSettings":{"network":"kcp","security":"none"}}])",
                     "TROJAN · kcp"},
        ProtocolCase{R"([{"protocol":"vmess","streamSettings":{"network":"raw"}}])", "VMESS · TCP"},
        ProtocolCase{R"([{"protocol":"vless","streamSettings":{"network":"grpc"}}])", "VLESS · gRPC"},
        ProtocolCase{R"([{"protocol":"shadowsocks"}])", "SHADOWSOCKS · TCP"},
        ProtocolCase{R"([{"protocol":"vless","streamSettings":{"network":"httpupgrade","security":"tls"}}])",
                     "VLESS · HTTPUpgrade · TLS"},
        ProtocolCase{R"([{"protocol":"freedom"},{"protocol":"blackhole"}])", ""},
        ProtocolCase{R"("not a list")", ""}));

TEST(Server, ProtocolOfAConfigurationWithoutOutbounds) {
  Server s;
  s.config = J::parse(R"({"remarks":"x"})");
  EXPECT_EQ(s.protocol(), "");
}

// ---------------------------------------------------------------- relay

TEST(BootConfig, MainOutboundFirstWithItsTagAndOnlyTheOutbounds) {
  // The proxy outbound sits second and has no tag, so the relay has to move it to the front and
  // name it. The dns, remarks, inbounds and routing members are there to show that they are not
  // carried over.
  Server s;
  s.name = "A";
  s.config = J::parse(R"({"remarks":"A","dns":{"servers":["1.1.1.1"]},"inbounds":[{"port":1}],
    "outbounds":[{"tag":"direct","protocol":"freedom"},
                 {"protocol":"trojan","settings":{"servers":[{"address":"10.0.0.1","port":443}]}},
                 {"tag":"block","protocol":"blackhole"}],
    "routing":{"rules":[]}})");
  const J before = s.config;
  J c = J::parse(Boot::config(s));
  // Comparing the dumped text also checks member order: the added "tag" comes last in the trojan
  // outbound. The relay listens on loopback only, and its single rule sends the "boot" inbound to
  // the tag "proxy". The other two outbounds follow in their old order.
  EXPECT_EQ(c.dump(),
            R"({"log":{"loglevel":"warning"},)"
            R"("inbounds":[{"tag":"boot","listen":"127.0.0.1","port":10855,"protocol":"http"}],)"
            R"("outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"10.0.0.1","port":443}]},"tag":"proxy"},)"
            R"({"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}],)"
            R"("routing":{"rules":[{"type":"field","inboundTag":["boot"],"outboundTag":"proxy"}]}})");
  EXPECT_EQ(s.config, before);
}

// An existing tag is kept, and the routing rule has to name that same tag, here "out-1", or it
// would point at no outbound.
TEST(BootConfig, KeepsTheMainOutboundsOwnTag) {
  Server s;
  s.config = J::parse(R"({"outbounds":[{"tag":"out-1","protocol":"vless"},{"tag":"x","protocol":"vmess"}]})");
  J c = J::parse(Boot::config(s));
  EXPECT_EQ(c["routing"]["rules"][0]["outboundTag"], "out-1");
  EXPECT_EQ(c["outbounds"].size(), 2u);
  EXPECT_EQ(c["outbounds"][1]["tag"], "x");
}

// Neither freedom nor socks counts as a proxy outbound, so a list with only these throws. An
// "outbounds" that is an object and not a list is refused the same way, even though it describes a
// vless outbound.
TEST(BootConfig, RefusesAServerWithoutAProxyOutbound) {
  Server s;
  s.config = J::parse(R"({"outbounds":[{"protocol":"freedom"},{"protocol":"socks"}]})");
  EXPECT_THROW(Boot::config(s), std::runtime_error);
  s.config = J::parse(R"({"outbounds":{"protocol":"vless"}})");
  EXPECT_THROW(Boot::config(s), std::runtime_error);
}

// ---------------------------------------------------------------- encodings

TEST(Encoding, ComponentsAndPercentDecoding) {
  // Escaping works on UTF-8 bytes, so é becomes two escapes. The component form writes a blank as
  // %20, the query form below as "+", so the two are not interchangeable.
  EXPECT_EQ(Api::encodeComponent("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
  EXPECT_EQ(Api::encodeQueryComponent("Мой ноутбук & co"),
            "%D0%9C%D0%BE%D0%B9+%D0%BD%D0%BE%D1%83%D1%82%D0%B1%D1%83%D0%BA+%26+co");
  // Hex digits of either case are decoded. An incomplete or invalid escape such as "%2", "%zz" or
  // a final "%" stays in the text as it is and raises no error.
  EXPECT_EQ(Api::decodePercent("%D0%9B%d0%98x%2"), "ЛИx%2");
  EXPECT_EQ(Api::decodePercent("100%zz%"), "100%zz%");
}

}  // namespace
}  // namespace kovra
