#pragma once

// The TLS certificate check of the site lookups: a verified handshake with the
// host (chain against the system's roots plus the CA file of ORVANTA_CA_FILE,
// and the host name or address), then the facts of the server's own
// certificate. Verification is never switched off; a test points the check at a
// loopback server through ORVANTA_TLS_PORT and trusts its CA through the CA file.

#include "core/result.h"

#include <chrono>
#include <string>
#include <string_view>

namespace orv {

struct TLSCheckOptions {
    int port = 443;
    std::chrono::milliseconds timeout{5'000}; // connection and handshake together
};

// Port 443 unless ORVANTA_TLS_PORT names another. What is trusted comes from
// net/trust.h, as for every other connection.
TLSCheckOptions tlsCheckDefaults();

struct CertificateFacts {
    std::chrono::system_clock::time_point notAfter;
    std::string issuer; // the issuer's first organisation, else its common name
};

// Connects to `host` (a name, or an address literal without brackets), verifies
// and closes. An error says why the handshake or the verification failed.
Result<CertificateFacts> checkTLSCertificate(std::string_view host, const TLSCheckOptions& options);

} // namespace orv
