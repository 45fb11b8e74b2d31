// kovra-diag: a small command-line companion for support and development.
// Every subcommand lives in its own cmd_*.cc file and registers itself here.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovra::diag {

// Thrown by a subcommand for a usage mistake: printed as one line on stderr,
// exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string name;
  std::string usage;    // arguments, e.g. "[--proxy] FILE"
  std::string summary;  // one line for --help
  // Gets the arguments after the subcommand's name; returns the exit status.
  std::function<int(const std::vector<std::string>& args)> run;
};

// Registers a subcommand; used through a static initialiser in its file:
//   static const bool registered = kovra::diag::add({...});
bool add(Command c);

// Splits args into flags (given in `known`, e.g. {"--proxy"}) and the rest;
// an unknown "--x" throws UsageError.
struct Parsed {
  std::vector<std::string> flags;
  std::vector<std::string> positional;
  bool has(const std::string& flag) const;
};
Parsed parse(const std::vector<std::string>& args, const std::vector<std::string>& known);

}  // namespace kovra::diag
