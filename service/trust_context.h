// The TLS trust every service connection uses: the system's root store plus
// the four public roots built into the program.
#pragma once

#include <string>
#include <vector>

namespace kovra {

// PEM text of the built-in roots (ISRG Root X1, USERTrust ECC and RSA,
// GlobalSign Root CA - R3).
extern const char* const kBuiltinRoots;

// Makes the process-wide default TLS database trust the system store, the
// built-in roots and any roots added with addTrustedRoots(). Cheap: the
// certificates are parsed at the first handshake. Never throws: a root that
// cannot be used is skipped (with a warning) and the others still count.
//
// Extra roots also come from the file named by KOVRA_EXTRA_CA_CERTS (PEM),
// read at every call — the way the demo and the desktop tests make the
// program trust the fake service's test authority. It only ever adds to the
// system's trust, never replaces it.
void trustContext();

// Roots to trust from now on besides the built-in ones (tests). Takes effect
// at the next trustContext().
void addTrustedRoots(const std::string& pemText);
void resetTrustedRootsForTest();

}  // namespace kovra
