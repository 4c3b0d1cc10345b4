#include "services/site/CallerFingerprints.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "protocol/FlightCheckRequestProof.h"

namespace gw::services::site {

struct CallerFingerprints::Keyed {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;
    std::uint64_t serial = 0;  // tells one object's key from another's in the threads' copies
    ~Keyed() {
        EVP_MAC_CTX_free(keyed);  // clears the key it holds
        EVP_MAC_free(mac);
    }
};

namespace {

std::atomic<std::uint64_t> nextSerial{1};

// A thread's own copy of one object's keyed context, set back to its start for each digest.
struct ThreadContext {
    std::uint64_t serial = 0;
    EVP_MAC_CTX* context = nullptr;
    ~ThreadContext() { EVP_MAC_CTX_free(context); }
};

}  // namespace

CallerFingerprints::CallerFingerprints() : keyed_(std::make_unique<Keyed>()) {
    auto random = FlightCheck::randomBytes(16);
    if (!random) throw std::runtime_error("no random bytes for the caller fingerprints");
    std::string key = std::move(random).value();
    std::size_t size = sizeof(Fingerprint);
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    keyed_->serial = nextSerial.fetch_add(1);
    keyed_->mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    keyed_->keyed = keyed_->mac ? EVP_MAC_CTX_new(keyed_->mac) : nullptr;
    const bool made = keyed_->keyed && EVP_MAC_init(keyed_->keyed, reinterpret_cast<const unsigned char*>(key.data()),
                                                    key.size(), parameters) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!made) throw std::runtime_error("the caller fingerprints cannot be set up");
}

CallerFingerprints::~CallerFingerprints() = default;

CallerFingerprints::Fingerprint CallerFingerprints::of(std::string_view callerAddress) const {
    thread_local ThreadContext local;
    if (local.serial != keyed_->serial) {
        EVP_MAC_CTX_free(local.context);
        local.context = EVP_MAC_CTX_dup(keyed_->keyed);
        local.serial = local.context ? keyed_->serial : 0;
    }
    Fingerprint fingerprint;
    std::size_t length = 0;
    // Initialized without a key, SipHash starts again with the key it holds.
    const bool made = local.context && EVP_MAC_init(local.context, nullptr, 0, nullptr) == 1 &&
                      EVP_MAC_update(local.context, reinterpret_cast<const unsigned char*>(callerAddress.data()),
                                     callerAddress.size()) == 1 &&
                      EVP_MAC_final(local.context, fingerprint.data(), &length, fingerprint.size()) == 1 &&
                      length == fingerprint.size();
    if (!made) throw std::runtime_error("the caller fingerprint failed");
    return fingerprint;
}

}  // namespace gw::services::site
