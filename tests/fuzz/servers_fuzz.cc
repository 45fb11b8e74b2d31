// The personal server list (and its cached copy): parsing, every value the
// screens derive from an entry, and the way into the core's configuration
// builder that a chosen server takes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core_config.h"
#include "service/api.h"
#include "service/server.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kovra::fuzz::quietGlib();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<kovra::Server> servers;
  try {
    servers = kovra::Api::parseServers(text);
  } catch (const kovra::ApiError& e) {
    kovra::fuzz::require(e.code == "bad_response", "unexpected refusal code", e.code);
    return 0;
  }
  std::size_t built = 0;
  for (const auto& s : servers) {
    (void)s.isAuto();
    (void)s.isLive();
    const std::string title = kovra::ServerView::title(s);
    kovra::fuzz::require(kovra::fuzz::isUtf8(title), "title is not UTF-8", title);
    kovra::fuzz::require(!title.empty() || s.name.empty(), "empty title for a named server");
    const std::string code = kovra::ServerView::code(s);
    kovra::fuzz::require(code.empty() || (code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' &&
                                          code[1] >= 'A' && code[1] <= 'Z'),
                         "country code is not two capitals", code);
    const std::string protocol = s.protocol();
    kovra::fuzz::require(kovra::fuzz::isUtf8(protocol), "protocol label is not UTF-8", protocol);
    (void)kovra::mainOutbound(s.config);

    // Connecting hands the entry's text to the builder; keep the cost of one
    // input bounded on long lists.
    if (built++ < 4) {
      try {
        (void)kovra::CoreConfig::build(s.json(), built % 2 == 0, kovra::CoreConfig::Inputs{}).dump();
      } catch (const kovra::CoreConfigError&) {
      }
    }
  }
  return 0;
}
