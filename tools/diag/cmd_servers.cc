/*
 * Reads a saved server-list reply from a file, has Api::parseServers turn it into servers and
 * prints one tab-separated line for each. An unreadable file and a text the parser rejects are
 * reported here with status 1, while a wrong argument count goes to main as a UsageError.
 */
#include <cstdio>
#include <exception>

#include "platform/paths.h"
#include "service/api.h"
#include "tools/diag/diag.h"

namespace {

int run(const std::vector<std::string>& args) {
  auto p = kovra::diag::parse(args, {});
  if (p.positional.size() != 1) throw kovra::diag::UsageError("expects one FILE");
  const std::string& file = p.positional[0];
  auto text = kovra::readTextFile(file);
  if (!text) {
    std::fprintf(stderr, "servers: cannot read %s\n", file.c_str());
    return 1;
  }
  std::vector<kovra::Server> list;
  try {
    list = kovra::Api::parseServers(*text);
  } catch (const std::exception&) {
    // The parser's own message is dropped for one that names the file.
    std::fprintf(stderr, "servers: %s is not a JSON list of servers\n", file.c_str());
    return 1;
  }
  for (const auto& s : list) {
    std::printf("%s\t%s\t%s\t%s\n", s.name.c_str(), kovra::ServerView::title(s).c_str(),
                kovra::ServerView::code(s).c_str(), s.protocol().c_str());
  }
  return 0;
}

const bool registered = kovra::diag::add(
    {"servers", "FILE", "list a server-list reply: name, title, country code, protocol", run});

}  // namespace
