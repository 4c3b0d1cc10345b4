// A keyed OpenSSL MAC (HMAC-SHA256, SipHash...) set up once with its key, for digests on any
// thread. Each thread keeps its own copy of the keyed context and starts it again for each digest:
// copying the context for every digest would cost more than the digest itself.
#pragma once

#include <openssl/params.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace gw::services::site {

class KeyedDigest {
public:
    // `algorithm` is an OpenSSL MAC name; `parameters` (OSSL_PARAM_END-terminated, or null) set it
    // up beside the key. Throws std::runtime_error when the MAC cannot be set up.
    KeyedDigest(const char* algorithm, std::string_view key, const OSSL_PARAM* parameters);
    ~KeyedDigest();
    KeyedDigest(const KeyedDigest&) = delete;
    KeyedDigest& operator=(const KeyedDigest&) = delete;

    // Writes the digest of `data`, exactly `size` bytes, to `out`. Safe on any thread. Throws
    // std::runtime_error when the digest fails.
    void digest(std::string_view data, unsigned char* out, std::size_t size) const;

private:
    struct Keyed;
    std::unique_ptr<Keyed> keyed_;
};

}  // namespace gw::services::site
