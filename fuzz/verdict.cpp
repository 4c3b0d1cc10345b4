// Fuzz target for the checks and the verdict: arbitrary text is parsed, dissected and decided
// against a small set of lists. Beyond not crashing it checks that a hold is never empty, holds
// each kind at most once, is in display order and carries a detail with every signal, and that the
// checks report in their fixed order. The encoded-text helpers get the raw input too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Checks.h"
#include "engine/EncodedURLText.h"
#include "engine/PublicSuffixList.h"
#include "engine/ThreatLists.h"
#include "engine/Verdict.h"
#include "engine/WebURL.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "verdict: %s for input of %zu bytes: ", what, input.size());
    std::fwrite(input.data(), 1, input.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

const gw::ThreatLists& lists() {
    static const gw::ThreatLists value(
        {"bad.test", "sub.bad.test", "evil.test", "203.0.113.7", "3405803782", "xn--80ak6aa92e.test"},
        {"short.test", "bit.ly", "evil.test"},
        {{"paypal", {"paypal.com", "paypal.me"}}, {"google", {"google.com"}}, {"acme", {"acme.test"}}},
        gw::PublicSuffixList::parse("com\nme\ntest\nco.uk\n*.ck\n!www.ck\nexample\n"), "fuzz", std::nullopt);
    return value;
}

class Trust final : public gw::TrustQuery {
public:
    bool contains(std::string_view domain) const override { return domain == "ok.test" || domain == "evil.test"; }
};

int rank(gw::Signal::Kind kind) {
    using Kind = gw::Signal::Kind;
    if (kind == Kind::knownBad) return 0;
    if (kind == Kind::embeddedDestination) return 1;
    return static_cast<int>(kind) + 1;
}

// Position of each kind in the order the checks run.
int testOrder(gw::Signal::Kind kind) {
    using Kind = gw::Signal::Kind;
    switch (kind) {
    case Kind::knownBad: return 0;
    case Kind::embeddedDestination: return 1;
    case Kind::lookalikeBrand: return 2;
    case Kind::confusableCharacters: return 3;
    case Kind::userInfoTrick: return 4;
    case Kind::ipHost: return 5;
    case Kind::shortener: return 6;
    }
    return 7;
}

void checkLink(std::string_view text) {
    const auto link = gw::WebURL::parse(text);
    if (!link) return;
    const auto dissected = gw::DissectedURL::dissect(*link, lists().psl());

    const auto found = gw::Checks::run(dissected, lists());
    if (found.size() > 7) fail("more than seven signals", text);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!found[i].detail) fail("signal without detail", text);
        if (found[i].explanation.empty()) fail("signal without explanation", text);
        if (i > 0 && testOrder(found[i - 1].kind) >= testOrder(found[i].kind)) fail("checks out of order", text);
    }

    const Trust trust;
    for (int flags = 0; flags < 4; ++flags) {
        const auto verdict = gw::Verdict::decide(dissected, trust, lists(), flags & 1, flags & 2);
        if (!verdict) continue;
        if (verdict->empty()) fail("empty hold", text);
        for (std::size_t i = 1; i < verdict->size(); ++i) {
            if (rank((*verdict)[i - 1].kind) >= rank((*verdict)[i].kind)) fail("hold not in display order", text);
        }
        for (const auto& signal : *verdict) {
            bool produced = false;
            for (const auto& s : found) produced = produced || s == signal;
            if (!produced) fail("verdict invented a signal", text);
        }
    }
}

void checkEncodedText(std::string_view text) {
    const std::string decoded = gw::EncodedURLText::percentDecoded(text);
    if (decoded.size() > text.size() * 3 + 3) fail("decoding grew the text", text);
    for (const auto& candidate : gw::EncodedURLText::absoluteWebURLs(text)) {
        if (candidate.size() < 7 || (candidate[0] != 'h' && candidate[0] != 'H')) fail("candidate not an address", text);
    }
    const std::string name = gw::EncodedURLText::normalizedParameterName(text);
    if (name.find('-') != std::string::npos || name.find('.') != std::string::npos) fail("name not normalised", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkLink(input);
    checkLink("https://" + std::string(input));
    checkLink("https://a.example/?next=" + std::string(input));
    if (size <= gw::WebURL::maxBytes) checkEncodedText(input);
    return 0;
}
