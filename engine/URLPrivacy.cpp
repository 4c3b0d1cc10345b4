// Link redaction for the history, always under the built-in suffix list with ICANN rules only.
#include "engine/URLPrivacy.h"

#include "engine/DissectedURL.h"
#include "engine/PublicSuffixList.h"
#include "engine/WebURL.h"

namespace gw {
namespace {

struct Reduction {
    bool parsed = false;
    std::string scheme;
    std::optional<std::string> domain;
};

Reduction reduce(std::string_view text) {
    Reduction result;
    const auto link = WebURL::parse(text);
    if (!link) return result;
    result.parsed = true;
    const PublicSuffixList& builtIn = PublicSuffixList::fallback();
    const DissectedURL dissected = DissectedURL::dissect(*link, builtIn);
    result.scheme = dissected.scheme;
    if (dissected.isIPHost) return result;
    auto domain = builtIn.registrableDomain(dissected.host, true);
    // A domain that reads as an address (the last labels of 1.2.3.4.5 are 4.5) would turn into an
    // IP host when the stored text is read back; it is kept as no domain so that a redacted text
    // always redacts to itself.
    if (domain && DissectedURL::isIPAddress(*domain)) domain.reset();
    result.domain = std::move(domain);
    return result;
}

}  // namespace

std::string URLPrivacy::redactedForStorage(std::string_view text) {
    const Reduction reduction = reduce(text);
    if (!reduction.parsed) return std::string(invalidLinkPlaceholder);
    if (!reduction.domain) return std::string(webLinkPlaceholder);
    return reduction.scheme + "://" + *reduction.domain + "/";
}

std::optional<std::string> URLPrivacy::publicRegistrableDomain(std::string_view text) {
    return reduce(text).domain;
}

}  // namespace gw
