#pragma once

// What every outgoing TLS connection trusts: the system's roots, plus the PEM
// bundle named by the setting ORVANTA_CA_FILE when it is set (tests point it at
// the CA of their loopback servers). Verification is never turned off; this is
// the only place that reads the setting, for libcurl and OpenSSL alike.
//
// The setting is read on every call, so a test may set it for a while; the
// bundle built from it is kept while the setting stays the same.

#include "core/result.h"

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace orv {

// The setting's value, trimmed; empty when unset.
std::string extraCAFile();

// The certificates libcurl gets in place of its bundle file: the system's
// bundle followed by the extra one. Null when no extra file is set, so that
// libcurl's own defaults apply unchanged; an extra file that cannot be read is
// left out (the connection then fails verification, never passes it).
std::shared_ptr<const std::string> curlCABundle();

// Loads the system's roots and the extra file into `ctx`.
Status trustInto(SSL_CTX* ctx);

} // namespace orv
