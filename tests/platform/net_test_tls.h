// A throw-away certificate authority made with openssl at test time, and a
// server certificate for 127.0.0.1 signed by it.
#pragma once

#include <gio/gio.h>

#include <stdexcept>
#include <string>

#include "test_support.h"

namespace kovra::test {

// The certificate and key are held as paths, so their directory must exist until serverCertificate
// has been called; the CA text is independent of it.
struct TestCa {
  std::string caPem;     // the CA certificate, PEM text
  std::string certFile;  // server certificate (127.0.0.1, localhost)
  std::string keyFile;   // its key

  // The server's certificate with its key, for SoupServer.
  GTlsCertificate* serverCertificate() const {
    GError* e = nullptr;
    // The caller receives a new reference and has to release it.
    GTlsCertificate* c = g_tls_certificate_new_from_files(certFile.c_str(), keyFile.c_str(), &e);
    if (!c) {
      std::string m = e->message;
      g_error_free(e);
      throw std::runtime_error("cannot load test certificate: " + m);
    }
    return c;
  }
};

// Creates a CA, then a server key with a signing request, then signs that request. Each step reads
// files the previous ones wrote into dir, and a non-zero exit from openssl throws with its error
// text.
inline TestCa makeTestCa(const std::string& dir, const std::string& name = "Kovra Test CA") {
  auto run = [](const std::vector<std::string>& argv) {
    std::string out, err;
    if (runCommand(argv, &out, &err) != 0) throw std::runtime_error("openssl failed: " + err);
  };
  const std::string ca = dir + "/ca.pem", caKey = dir + "/ca.key";
  const std::string csr = dir + "/server.csr", ext = dir + "/server.ext";
  TestCa t;
  t.certFile = dir + "/server.pem";
  t.keyFile = dir + "/server.key";
  // Self-signed and without a passphrase, so no step prompts for input.
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", caKey, "-out", ca, "-days", "2", "-subj", "/CN=" + name, "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", t.keyFile, "-out", csr, "-subj", "/CN=127.0.0.1"});
  // Clients match the host against these names, and an address needs an IP entry, not a DNS one.
  writeFile(ext,
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "basicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature\n"
            "extendedKeyUsage=serverAuth\n");
  // The extensions are supplied here because the request was made without them.
  run({"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial",
       "-out", t.certFile, "-days", "2", "-extfile", ext});
  t.caPem = readFile(ca);
  return t;
}

}  // namespace kovra::test
