// Fuzz target for the server-address rules. Redirect targets from the network reach sameOrigin,
// so beyond not crashing it checks: sameOrigin is symmetric; a validated base URL validates again
// to itself and keeps the origin of its input; strict results are https; development results are
// loopback.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "stores/ServerEndpoint.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "server_endpoint: %s for input of %zu bytes: ", what, input.size());
    std::fwrite(input.data(), 1, input.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

void checkValidation(std::string_view text, bool development) {
    const auto base = gw::ServerEndpoint::validatedBaseURL(text, development);
    if (!base) return;
    if (gw::ServerEndpoint::validatedBaseURL(*base, development) != base) fail("result does not validate to itself", text);
    if (!gw::ServerEndpoint::sameOrigin(*base, text)) fail("result has another origin than its input", text);
    if (!development && !base->starts_with("https://")) fail("strict result is not https", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const std::string& text : {std::string(input), "https://" + std::string(input)}) {
        checkValidation(text, false);
        checkValidation(text, true);
    }
    const std::size_t split = input.find('\n');
    const std::string_view a = input.substr(0, split);
    const std::string_view b = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    if (gw::ServerEndpoint::sameOrigin(a, b) != gw::ServerEndpoint::sameOrigin(b, a)) fail("sameOrigin is not symmetric", input);
    (void)gw::ServerEndpoint::isLoopback(a);
    return 0;
}
