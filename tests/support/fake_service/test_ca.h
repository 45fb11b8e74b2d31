// A certificate authority made at test time with the openssl command, and a
// server certificate it signed for the loopback addresses the fake service
// listens on. Nothing of it is ever installed.
#pragma once

#include <string>
#include <vector>

namespace kovra::test {

class TestCa {
 public:
  // Writes ca.pem, ca.key, cert.pem and key.pem into `dir` (created when
  // missing). The server certificate names 127.0.0.1 … 127.0.0.8, "localhost"
  // and every entry of `names` (IPv4 literals become IP entries, the rest DNS
  // names). Throws std::runtime_error when openssl fails.
  explicit TestCa(std::string dir, const std::vector<std::string>& names = {});

  // One authority per test executable, in a temporary directory that lives
  // as long as the process.
  static const TestCa& shared();

  const std::string& dir() const { return dir_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string certFile() const { return dir_ + "/cert.pem"; }
  std::string keyFile() const { return dir_ + "/key.pem"; }
  // The authority's certificate as PEM text.
  std::string caPem() const;

 private:
  std::string dir_;
};

}  // namespace kovra::test
