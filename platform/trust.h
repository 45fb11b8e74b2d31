// The process-wide TLS trust database: the system's root certificates plus
// the roots the program carries itself.
//
// GnuTLS (through glib-networking) takes one database for every TLS
// connection of the process. Ours is a small database of our own kept in
// memory: a chain is verified by the TLS backend's own system database
// first, and only a chain the system does not know is tried against our
// extra roots. System trust is therefore never replaced, nothing is written
// to disk (no file a temp cleaner could take away), and nothing is parsed
// before the first TLS handshake needs it: installing costs next to nothing
// at start-up.
#pragma once

#include <string>
#include <vector>

namespace kovra {

// Every "-----BEGIN CERTIFICATE-----" … "-----END CERTIFICATE-----" block in
// `text`, each with both marker lines, normalised to "\n" line ends and a
// final "\n". Text around and between the blocks is ignored; a BEGIN line
// without its END is dropped.
std::vector<std::string> pemBlocks(const std::string& text);

// Makes system trust + `extraPemBlocks` the process-wide default TLS
// database. The first call installs our database; later calls only change
// the set of extra roots it uses (connections in flight keep verifying
// against the set they started with). Each block is parsed when the first
// handshake needs it; a block that is not a usable certificate is skipped
// with a warning, and the others still count. Never throws.
void installTrust(const std::vector<std::string>& extraPemBlocks);

// The extra roots the database actually uses, parsed now if they were not
// yet (tests and diagnostics): `extraPemBlocks` without unusable blocks and
// without repeats.
std::vector<std::string> trustedExtraRoots();

// True once the extra roots of the current set have been parsed — that is,
// once a handshake (or trustedExtraRoots()) needed them.
bool trustBuilt();

// Puts the backend's own default database back and forgets what was
// installed (tests only).
void resetTrustForTest();

}  // namespace kovra
