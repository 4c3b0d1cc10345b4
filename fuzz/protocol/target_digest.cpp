// Fuzz target for the Flight Check target digest. Beyond not crashing it checks that an accepted
// address keeps the promises of the rules (a link without user information, at most 16,384 bytes,
// no backslash, only ASCII before the path) and that its digest is 43 base64url characters and
// the same on every call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/WebURL.h"
#include "protocol/FlightCheckTargetDigest.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "target_digest: %s for input of %zu bytes: ", what, input.size());
    std::fwrite(input.data(), 1, input.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

bool isURLAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void check(std::string_view address) {
    const auto digest = gw::FlightCheck::targetDigest(address);
    if (!digest) {
        const auto failure = digest.failure();
        if (failure != gw::FlightCheck::Failure::invalidURL && failure != gw::FlightCheck::Failure::userInfoNotAllowed) {
            fail("refused with another failure", address);
        }
        if (failure == gw::FlightCheck::Failure::userInfoNotAllowed) {
            const auto link = gw::WebURL::parse(address);
            if (!link || (!link->user && !link->password)) fail("user information refusal without user information", address);
        }
        return;
    }
    if (digest->size() != 43) fail("digest not 43 characters", address);
    for (const char c : *digest) {
        if (!isURLAlphabet(c)) fail("digest outside the base64url alphabet", address);
    }
    if (address.empty() || address.size() > gw::FlightCheck::maximumTargetBytes) fail("accepted size", address);
    if (address.find('\\') != std::string_view::npos) fail("accepted a backslash", address);
    const auto link = gw::WebURL::parse(address);
    if (!link || link->user || link->password) fail("accepted user information or a non-link", address);
    const std::size_t authorityStart = address.find("://") + 3;
    const std::size_t authorityEnd = address.find_first_of("/?#", authorityStart);
    for (const char c : address.substr(authorityStart, authorityEnd - authorityStart)) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '%' || c == '@') fail("accepted a non-ASCII authority", address);
    }
    const auto again = gw::FlightCheck::targetDigest(address);
    if (!again || *again != *digest) fail("digest differs between calls", address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    // Random bytes rarely form a scheme and authority; also try them behind one.
    check("https://" + std::string(input));
    check("http://example.com/" + std::string(input));
    return 0;
}
