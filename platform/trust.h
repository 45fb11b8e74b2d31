// The process-wide TLS trust database: the system's root certificates plus
// the roots the program carries itself.
//
// GnuTLS (through glib-networking) takes one database for every TLS
// connection of the process. We write one PEM bundle — the system bundle
// first, then our extra roots — to a private file and install that file as
// the default database. Every later connection (libsoup's included) then
// trusts both. System trust is never replaced by our roots alone: when the
// system bundle cannot be read, nothing is installed and the call fails.
#pragma once

#include <string>
#include <vector>

namespace kovra {

// Every "-----BEGIN CERTIFICATE-----" … "-----END CERTIFICATE-----" block in
// `text`, each with both marker lines, normalised to "\n" line ends and a
// final "\n". Text around and between the blocks is ignored; a BEGIN line
// without its END is dropped.
std::vector<std::string> pemBlocks(const std::string& text);

// Installs system trust + `extraPemBlocks` as the process-wide default TLS
// database. Blocks already in the system bundle or given twice are written
// once. A second call with the same set of blocks changes nothing; a call
// with other blocks installs a new database (system + those blocks).
// Throws std::runtime_error (with the file name) when the system bundle
// cannot be read, a block is not a certificate GnuTLS accepts, or the bundle
// cannot be written; the previous database then stays in place.
void installTrust(const std::vector<std::string>& extraPemBlocks);

// The system bundle file that installTrust() starts from: the file of the
// TLS backend's own default database when it has one, otherwise
// /etc/ssl/certs/ca-certificates.crt.
std::string systemTrustFile();

// The bundle file installed by the last successful installTrust(), or ""
// before any.
std::string installedTrustFile();

// Puts the backend's own default database back and forgets what was
// installed (tests only).
void resetTrustForTest();

}  // namespace kovra
