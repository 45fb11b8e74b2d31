/*
 * Runs one subcommand by name. The commands put themselves into a shared map through add, during
 * static initialisation, so the map is filled before main looks up argv[1]. The chosen command
 * gets the remaining arguments, usually splits them with parse, and its return value becomes the
 * exit status. Usage mistakes give 2 and other exceptions 1.
 */
#include <cstdio>
#include <exception>
#include <map>

#include "tools/diag/diag.h"

namespace kovra::diag {

namespace {
// A function-local static is built on first use, so add works from static initialisers in whatever
// order they run.
std::map<std::string, Command>& registry() {
  static std::map<std::string, Command> r;
  return r;
}

void printHelp(FILE* to) {
  std::fprintf(to, "usage: kovra-diag COMMAND [ARGS]\n\nCommands:\n");
  for (const auto& [name, c] : registry()) {
    std::string head = name + (c.usage.empty() ? "" : " " + c.usage);
    std::fprintf(to, "  %-36s %s\n", head.c_str(), c.summary.c_str());
  }
}
}  // namespace

bool add(Command c) {
  // Copied before c is moved from. A second command with the same name replaces the first.
  std::string name = c.name;
  registry()[name] = std::move(c);
  return true;
}

bool Parsed::has(const std::string& flag) const {
  for (const auto& f : flags)
    if (f == flag) return true;
  return false;
}

Parsed parse(const std::vector<std::string>& args, const std::vector<std::string>& known) {
  Parsed p;
  bool onlyPositional = false;
  // Flags may stand before or after the other arguments. After "--" everything is positional,
  // which lets a file name start with a dash; a lone "-" is positional as well.
  for (const auto& a : args) {
    if (!onlyPositional && a == "--") {
      onlyPositional = true;
    } else if (!onlyPositional && a.size() > 1 && a[0] == '-') {
      bool ok = false;
      for (const auto& k : known) ok = ok || k == a;
      if (!ok) throw UsageError("unknown option " + a);
      p.flags.push_back(a);
    } else {
      p.positional.push_back(a);
    }
  }
  return p;
}

}  // namespace kovra::diag

int main(int argc, char** argv) {
  using namespace kovra::diag;
  if (argc < 2) {
    std::fprintf(stderr, "kovra-diag: missing command (try --help)\n");
    return 2;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printHelp(stdout);
    return 0;
  }
  auto it = registry().find(name);
  if (it == registry().end()) {
    std::fprintf(stderr, "kovra-diag: unknown command '%s' (try --help)\n", name.c_str());
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // Looked for before the command runs and at any position, so "--help" wins even after "--".
  for (const auto& a : args) {
    if (a == "--help") {
      std::printf("usage: kovra-diag %s %s\n%s\n", name.c_str(), it->second.usage.c_str(),
                  it->second.summary.c_str());
      return 0;
    }
  }
  // UsageError is itself a std::exception, so its handler has to come first to give status 2.
  try {
    return it->second.run(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kovra-diag %s: %s\n", name.c_str(), e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kovra-diag %s: %s\n", name.c_str(), e.what());
    return 1;
  }
}
