// Reduction of links to what the history may keep: the scheme and the registrable domain under
// the built-in suffix list (ICANN rules), or a placeholder. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw {

class URLPrivacy {
public:
    URLPrivacy() = delete;

    static constexpr std::string_view webLinkPlaceholder = "[web link]";
    static constexpr std::string_view invalidLinkPlaceholder = "[invalid web link]";

    // "scheme://registrable-domain/", "[web link]" (no registrable domain, IP host) or
    // "[invalid web link]" (not an absolute http or https link).
    static std::string redactedForStorage(std::string_view text);

    // The registrable domain that redactedForStorage keeps, or nothing.
    static std::optional<std::string> publicRegistrableDomain(std::string_view text);
};

}  // namespace gw
