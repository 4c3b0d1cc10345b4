#include "engine/Checks.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "engine/Localization.h"

namespace gw {
namespace {

using engine::T;
using engine::TF;

bool endsWithDotAndBase(std::string_view candidate, std::string_view base) {
    return candidate.size() > base.size() && candidate.substr(candidate.size() - base.size()) == base &&
           candidate[candidate.size() - base.size() - 1] == '.';
}

// Which of the three look-alike alphabets occur in a label: bit 0 Latin, 1 Cyrillic, 2 Greek.
unsigned scriptsOf(std::string_view label) {
    unsigned seen = 0;
    const bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return 0;  // at most one alphabet, Latin
    const auto* data = reinterpret_cast<const uint8_t*>(label.data());
    const auto length = static_cast<int32_t>(label.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT_OR_FFFD(data, i, length, c);
        if (const auto script = ConfusableSkeleton::scriptOf(static_cast<char32_t>(c))) {
            seen |= 1u << static_cast<unsigned>(*script);
        }
    }
    return seen;
}

}  // namespace

Checks::HostLabels::~HostLabels() {
    for (std::size_t i = 0; i < std::min(count_, inPlace); ++i) inPlaceEntries()[i].~Entry();
}

void Checks::HostLabels::split() {
    split_ = true;
    std::size_t start = 0;
    while (start <= host_.size()) {
        std::size_t dot = host_.find('.', start);
        if (dot == std::string_view::npos) dot = host_.size();
        if (dot > start) {
            const std::string_view label = host_.substr(start, dot - start);
            if (count_ < inPlace) new (inPlaceEntries() + count_) Entry{label, false, std::nullopt};
            else more_.push_back(Entry{label, false, std::nullopt});
            ++count_;
        }
        start = dot + 1;
    }
}

const ConfusableSkeleton::Analysis* Checks::HostLabels::analysis(std::size_t index) {
    Entry& entry = this->entry(index);
    if (!entry.analysed) {
        entry.analysis = ConfusableSkeleton::analyze(entry.label);
        entry.analysed = true;
    }
    return entry.analysis ? &*entry.analysis : nullptr;
}

const std::string& Checks::siteOf(const DissectedURL& link) {
    return link.registrableDomain ? *link.registrableDomain : link.host;
}

std::optional<std::string> Checks::knownBadEntry(const DissectedURL& link, const ThreatLists& lists) {
    const HostSet& entries = lists.badDomains();
    if (link.isIPHost) {
        if (entries.contains(link.host)) return link.host;
        if (!link.ipv4Address) return std::nullopt;
        return lists.knownBadAddress(*link.ipv4Address);
    }
    const std::string_view base = siteOf(link);
    std::string_view candidate = link.host;
    while (true) {
        if (entries.contains(candidate)) return std::string(candidate);
        if (candidate == base) return std::nullopt;
        const std::size_t dot = candidate.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        candidate.remove_prefix(dot + 1);
        if (candidate != base && !endsWithDotAndBase(candidate, base)) return std::nullopt;
    }
}

std::optional<std::string> Checks::confusables(const DissectedURL& link, HostLabels& labels) {
    // An IP host is canonical ASCII (digits and dots, or a bracketed IPv6 literal): nothing in it
    // mixes alphabets or maps from a character above U+007F.
    if (link.isIPHost) return std::nullopt;
    for (std::size_t i = 0; i < labels.count(); ++i) {
        const std::string_view label = labels.label(i);
        if (label.substr(0, 4) == "xn--") continue;  // its Punycode did not decode
        const unsigned scripts = scriptsOf(label);
        if ((scripts & (scripts - 1)) != 0) return TF("“%@” mixes alphabets that look alike.", {label});
        const auto* analysis = labels.analysis(i);
        if (!analysis || analysis->mappedNonASCII) return TF("“%@” contains look-alike characters.", {label});
    }
    return std::nullopt;
}

std::vector<Signal> Checks::run(const DissectedURL& link, const ThreatLists& lists) {
    std::vector<Signal> signals;
    // The first signal takes room for all seven kinds, so that a link with several findings
    // allocates the list once. Each signal's detail is copied or moved once (the braces, not
    // emplace_back's parentheses, so that every compiler of the fuzz build takes the aggregate).
    const auto add = [&signals](Signal::Kind kind, std::string explanation, auto&& detail) {
        if (signals.empty()) signals.reserve(Signal::allKinds.size());
        signals.push_back(Signal{kind, std::move(explanation), std::forward<decltype(detail)>(detail)});
    };
    HostLabels labels(link.unicodeHost);
    const std::string& site = siteOf(link);

    if (auto entry = knownBadEntry(link, lists)) {
        add(Signal::Kind::knownBad, T("This address is on the list of places known for hosting attacks."),
            std::move(*entry));
    }
    // Only the other site's host is named, so the finding is neither dissected nor copied.
    if (auto other = findEmbedded(link, lists.psl(), false)) {
        std::string otherHost =
            DissectedURL::unicodeHostOf(other->host.host, std::move(other->host.displayHost), other->isIPHost);
        std::string explanation = TF("This link includes another website’s address and may send you to %@.", {otherHost});
        add(Signal::Kind::embeddedDestination, std::move(explanation), std::move(otherHost));
    }
    // A legacy IPv4 host's labels can name a brand only when some brand key is shaped like one.
    const bool skipHostLabels = link.ipv4Address && !lists.brandsMayNameIPv4Labels();
    if (auto hit = brandInWrongPlace(link, lists.brands(), labels, skipHostLabels)) {
        add(Signal::Kind::lookalikeBrand,
            TF("This is not %@ — the name appears in the address, but the site that answers is %@.",
               {hit->officialDomain, site}),
            std::move(hit->source));
    }
    if (auto text = confusables(link, labels)) {
        add(Signal::Kind::confusableCharacters, T("Some characters in this address are not what they appear to be."),
            std::move(*text));
    }
    if (link.hasUserInfo) {
        add(Signal::Kind::userInfoTrick,
            TF("The name before the @ is decoration — this link actually goes to %@.", {site}),
            link.userInfo.value_or(std::string()));
    }
    if (link.isIPHost) {
        add(Signal::Kind::ipHost, T("This link goes to a raw network address, not a named site."), link.host);
    }
    if (link.registrableDomain && lists.shorteners().contains(*link.registrableDomain)) {
        add(Signal::Kind::shortener, T("This link hides its destination behind a shortener."), *link.registrableDomain);
    }
    return signals;
}

}  // namespace gw
