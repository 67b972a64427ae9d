/*
 * Connects to a host, performs a verified TLS handshake and reports when its certificate ends and
 * who issued it. The trust store, the expected name or address and the TLS minimum are all set
 * before the handshake, because verification happens inside it. One deadline, taken at entry,
 * covers both connecting and the handshake. A failure at any step returns an error text, taken
 * from OpenSSL's per-thread error queue where that holds the reason.
 */
#include "net/tls_check.h"

#include "net/trust.h"
#include "platform/tcp_socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace orv {

namespace {

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct OpenSslStringDeleter {
    void operator()(unsigned char* text) const { OPENSSL_free(text); }
};

// A DNS name has no colon, so one marks IPv6. Digits and dots alone count as IPv4, even
// "1.2.3.4.5", which the address parser in checkTLSCertificate then refuses.
bool isAddressLiteral(std::string_view host)
{
    if (host.find(':') != std::string_view::npos) {
        return true;
    }
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string lastOpenSslError(std::string_view fallback)
{
    const unsigned long code = ERR_get_error();
    // ERR_get_error removes only the oldest entry. The rest must go too, as SSL_get_error also
    // looks at this queue and leftovers could distort a later result on the same thread.
    ERR_clear_error();
    if (code == 0) {
        return std::string(fallback);
    }
    char text[256] = {0};
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

// The first entry of `nid` in the name, as UTF-8; false when there is none.
bool nameEntry(const X509_NAME* name, int nid, std::string& out)
{
    // Starting at -1 searches from the first entry on.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return false;
    }
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    unsigned char* raw = nullptr;
    const int length = ASN1_STRING_to_UTF8(&raw, X509_NAME_ENTRY_get_data(entry));
    if (length < 0) {
        return false;
    }
    // OpenSSL allocated this buffer and the caller must free it; on a negative length there is
    // none to free.
    std::unique_ptr<unsigned char, OpenSslStringDeleter> text(raw);
    out.assign(reinterpret_cast<const char*>(text.get()), static_cast<std::size_t>(length));
    return true;
}

} // namespace

TLSCheckOptions tlsCheckDefaults()
{
    TLSCheckOptions options;
    if (const char* port = std::getenv("ORVANTA_TLS_PORT"); port != nullptr && *port != '\0') {
        int value = 0;
        const char* end = port + std::strlen(port);
        // The whole text must be a number from 1 to 65535: "8443" is taken, while "8443x", "0" and
        // "65536" leave the default port in place.
        if (auto [at, ec] = std::from_chars(port, end, value);
            ec == std::errc() && at == end && value > 0 && value < 65536) {
            options.port = value;
        }
    }
    return options;
}

Result<CertificateFacts> checkTLSCertificate(std::string_view host, const TLSCheckOptions& options)
{
    using Clock = platform::TcpSocket::Clock;
    const auto deadline = Clock::now() + options.timeout;
    const std::string name(host);

    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        return makeError(lastOpenSslError("cannot create a TLS context"));
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a bad chain or a wrong name makes SSL_connect fail, so the facts below
    // come only from a certificate that passed.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (Status trusted = trustInto(ctx.get()); !trusted) {
        return trusted.error();
    }

    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
    if (!ssl) {
        return makeError(lastOpenSslError("cannot create a TLS session"));
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // An address is compared with the certificate's IP entries, and no SNI is sent for it, since
    // SNI carries only DNS names.
    if (isAddressLiteral(name)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
            return makeError("not an address: " + name);
        }
    }
    else {
        // "*.example.com" still matches, but a wildcard within a label, such as "w*.example.com",
        // does not.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // Two separate jobs: the first sets the name the certificate must match, the second sends
        // it as SNI so that a server with many sites picks the right certificate.
        if (SSL_set1_host(ssl.get(), name.c_str()) != 1 ||
            SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(name.c_str())) != 1) {
            return makeError("cannot use the host name " + name);
        }
    }

    // The peer may close at any point of the handshake or the close.
    const platform::SigpipeBlock noSigpipe;
    std::string connectError;
    auto socket = platform::TcpSocket::connect(name, options.port, deadline, connectError);
    if (!socket) {
        return makeError(connectError);
    }
    // SSL_set_fd does not take ownership: SSL_free leaves the descriptor open, and `socket` must
    // outlive the handshake and the shutdown.
    if (SSL_set_fd(ssl.get(), socket->handle()) != 1) {
        return makeError(lastOpenSslError("cannot attach the socket"));
    }
    for (;;) {
        const int rc = SSL_connect(ssl.get());
        if (rc == 1) {
            break;
        }
        const int reason = SSL_get_error(ssl.get(), rc);
        // The handshake needs the socket readable or writable before it can go on. The deadline is
        // a fixed point in time, so further rounds do not extend it.
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            if (!socket->wait(reason == SSL_ERROR_WANT_WRITE, deadline)) {
                return makeError("TLS handshake timed out");
            }
            continue;
        }
        const long verify = SSL_get_verify_result(ssl.get());
        // The result stays X509_V_OK when the handshake broke for another reason; the error queue
        // then explains it.
        if (verify != X509_V_OK) {
            ERR_clear_error();
            return makeError(std::string("certificate verification failed: ") + X509_verify_cert_error_string(verify));
        }
        return makeError(lastOpenSslError("TLS handshake failed"));
    }

    // The get1 call adds a reference of its own, which the deleter releases.
    std::unique_ptr<X509, X509Deleter> cert(SSL_get1_peer_certificate(ssl.get()));
    // A quiet close; the socket goes with this scope whatever the peer does.
    (void)SSL_shutdown(ssl.get());
    ERR_clear_error();
    if (!cert) {
        return makeError("the server presented no certificate");
    }
    std::tm notAfter{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &notAfter) != 1) {
        return makeError("unreadable end of validity");
    }
    CertificateFacts facts;
    // Certificate times are UTC; timegm reads them so, where mktime would shift them by the local
    // zone.
    facts.notAfter = std::chrono::system_clock::from_time_t(timegm(&notAfter));
    const X509_NAME* issuer = X509_get_issuer_name(cert.get());
    // The organization is preferred; the common name serves only when it is missing or cannot be
    // converted.
    if (!nameEntry(issuer, NID_organizationName, facts.issuer)) {
        (void)nameEntry(issuer, NID_commonName, facts.issuer);
    }
    return facts;
}

} // namespace orv
