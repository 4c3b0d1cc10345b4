// A certificate authority made at test time (P-256 keys, SHA-256 signatures), for loopback
// HTTPS servers. Each instance is a new, unrelated CA: make two to test an unknown CA.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace gw::test {

class TestCertificateAuthority {
public:
    struct Issued {
        std::string certificatePEM;
        std::string privateKeyPEM;
    };

    explicit TestCertificateAuthority(const std::string& commonName = "Glintwatch Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The CA certificate, to hand to a client session as its extra trusted CA.
    const std::string& certificatePEM() const { return certificatePEM_; }

    // A server certificate for the given names and addresses, valid from an hour ago for a day.
    Issued issueServerCertificate(const std::vector<std::string>& dnsNames = {"localhost"},
                                  const std::vector<std::string>& ipAddresses = {"127.0.0.1"}) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certificatePEM_;
};

}  // namespace gw::test
