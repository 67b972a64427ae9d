#pragma once

// TLS material and a loopback TLS server for the certificate check.
//
// makeTestCertificates runs the openssl command into a folder: two test CAs
// (one with an organisation, one with only a common name) in one CA file, and
// server certificates for 127.0.0.1 that are good, expired, made for another
// host, valid for two more days, or issued by the common-name-only CA.
// TlsTestServer accepts on 127.0.0.1, completes the handshake with the chosen
// certificate and closes; in stall mode it accepts and never answers.

#include <filesystem>
#include <memory>

namespace orv::test {

struct CertificatePair {
    std::filesystem::path cert;
    std::filesystem::path key;
};

struct TestCertificates {
    std::filesystem::path caFile;
    CertificatePair good;       // 30 days, issuer organisation "Orvanta Test CA"
    CertificatePair expired;    // ended yesterday
    CertificatePair wrongHost;  // for other.test and 127.0.0.2
    CertificatePair twoDays;    // ends in 48 hours
    CertificatePair commonName; // issuer with a common name only
};

// Throws when the openssl command fails.
TestCertificates makeTestCertificates(const std::filesystem::path& folder);

class TlsTestServer {
public:
    TlsTestServer();
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    // The certificate of the connections that follow; stall() stops answering.
    void serve(const CertificatePair& pair);
    void stall();
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orv::test
