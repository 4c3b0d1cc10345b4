/*
 * Both checks load a whole certificate file into memory under a size limit, parse it with OpenSSL
 * and throw when no certificate comes out. checkPair then reads the key through KeyFile and has
 * OpenSSL compare it with the first certificate. Nothing parsed is kept: a caller gets a plain
 * return or an exception, and OpenSSL's error queue is emptied after parsing so that later calls
 * do not meet stale errors.
 */
#include "services/common/TLSFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "services/common/ConfigurationFile.h"
#include "services/common/KeyFile.h"

namespace gw::services::TLSFiles {

namespace {

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;

std::string named(std::string_view member, const std::filesystem::path& file) {
    return std::string(member) + ": the file " + file.string();
}

// The file's bytes: a regular file (a link to one is followed) of at most maximumBytes.
std::string readCertificateFile(const std::filesystem::path& file, std::string_view member) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; the file's
    // type is only known after fstat.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ConfigurationError(named(member, file) + " " + ConfigurationFile::whyNotOpened(file, errno));
    struct stat info {};
    std::string bytes;
    // The upper bound also keeps the size within int for the cast in certificatesIn.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
              static_cast<std::size_t>(info.st_size) <= maximumBytes;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t filled = 0;
        // One read may return less than asked, so it goes on from `filled`. A file that shrank
        // meanwhile ends the loop early and is refused by the length comparison.
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        ok = filled == bytes.size();
    }
    ::close(fd);
    if (!ok) throw ConfigurationError(named(member, file) + " is not a regular file of 1 byte to 1 MiB");
    return bytes;
}

// Keeps file order, which checkPair relies on to find the leaf at the front; text without a
// certificate gives an empty vector, left to the callers to refuse.
std::vector<Certificate> certificatesIn(const std::string& pem) {
    std::vector<Certificate> certificates;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (bio) {
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (!certificate) break;
        certificates.emplace_back(certificate);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the text reads as an error
    return certificates;
}

}  // namespace

void checkPair(const std::filesystem::path& certificate, std::string_view certificateMember,
               const std::filesystem::path& key, std::string_view keyMember) {
    const auto chain = certificatesIn(readCertificateFile(certificate, certificateMember));
    if (chain.empty()) throw ConfigurationError(named(certificateMember, certificate) + " holds no PEM certificate");
    const SecretText keyText = KeyFile::read(key, keyMember);
    // The BIO reads keyText's bytes in place, so keyText has to outlive it.
    BIO* bio = BIO_new_mem_buf(keyText.text().data(), static_cast<int>(keyText.text().size()));
    EVP_PKEY* privateKey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    ERR_clear_error();
    if (!privateKey) throw ConfigurationError(std::string(keyMember) + ": the key file " + key.string() + " holds no PEM private key");
    // The answer is kept in a bool so that the key is freed before a mismatch throws.
    const bool matches = X509_check_private_key(chain.front().get(), privateKey) == 1;
    EVP_PKEY_free(privateKey);
    ERR_clear_error();
    if (!matches) {
        throw ConfigurationError(named(certificateMember, certificate) + " does not belong to the key in " + key.string());
    }
}

void checkAuthorities(const std::filesystem::path& file, std::string_view member) {
    if (certificatesIn(readCertificateFile(file, member)).empty()) {
        throw ConfigurationError(named(member, file) + " holds no PEM certificate");
    }
}

}  // namespace gw::services::TLSFiles
