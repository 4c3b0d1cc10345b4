#include "services/site/KeyedDigest.h"

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <string>

namespace gw::services::site {

struct KeyedDigest::Keyed {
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

// A thread's own copies of the keyed contexts it used last, a few objects' at once.
struct ThreadContexts {
    struct Copy {
        std::uint64_t serial = 0;
        EVP_MAC_CTX* context = nullptr;
    };
    std::array<Copy, 4> copies;
    std::size_t next = 0;  // the copy replaced next
    ~ThreadContexts() {
        for (const Copy& copy : copies) EVP_MAC_CTX_free(copy.context);
    }
    EVP_MAC_CTX* of(std::uint64_t serial, const EVP_MAC_CTX* keyed) {
        for (const Copy& copy : copies) {
            if (copy.serial == serial) return copy.context;
        }
        Copy& copy = copies[next];
        next = (next + 1) % copies.size();
        EVP_MAC_CTX_free(copy.context);
        copy.context = EVP_MAC_CTX_dup(keyed);
        copy.serial = copy.context ? serial : 0;
        return copy.context;
    }
};

}  // namespace

KeyedDigest::KeyedDigest(const char* algorithm, std::string_view key, const OSSL_PARAM* parameters)
    : keyed_(std::make_unique<Keyed>()) {
    keyed_->serial = nextSerial.fetch_add(1);
    keyed_->mac = EVP_MAC_fetch(nullptr, algorithm, nullptr);
    keyed_->keyed = keyed_->mac ? EVP_MAC_CTX_new(keyed_->mac) : nullptr;
    if (!keyed_->keyed || EVP_MAC_init(keyed_->keyed, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                                       parameters) != 1) {
        throw std::runtime_error(std::string("the keyed digest ") + algorithm + " cannot be set up");
    }
}

KeyedDigest::~KeyedDigest() = default;

void KeyedDigest::digest(std::string_view data, unsigned char* out, std::size_t size) const {
    thread_local ThreadContexts local;
    EVP_MAC_CTX* const context = local.of(keyed_->serial, keyed_->keyed);
    std::size_t length = 0;
    // Initialized without a key, the MAC starts again with the key it holds.
    const bool made = context && EVP_MAC_init(context, nullptr, 0, nullptr) == 1 &&
                      EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
                      EVP_MAC_final(context, out, &length, size) == 1 && length == size;
    if (!made) throw std::runtime_error("a keyed digest failed");
}

}  // namespace gw::services::site
