// The local examination of one link: seven tests, always all seven, always in the same order,
// each contributing at most one signal. Reads the threat lists and nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ConfusableSkeleton.h"
#include "engine/DissectedURL.h"
#include "engine/Signal.h"
#include "engine/ThreatLists.h"

namespace gw {

class PublicSuffixList;

struct Checks {
    // Parse attempts the embedded-destination test makes at most per examined link.
    static constexpr std::size_t maxParseAttempts = 4096;

    // A brand name found where it does not belong.
    struct BrandHit {
        std::string token;           // the skeleton, or piece of one, that matched a brand
        std::string officialDomain;  // the brand's first official domain
        std::string source;          // where the token came from: the Unicode host or the user information

        bool operator==(const BrandHit&) const = default;
    };

    // The signals of the tests, in test order: known-bad entry, embedded destination, brand in the
    // wrong place, look-alike characters, user information, IP host, shortener. Pure.
    static std::vector<Signal> run(const DissectedURL& link, const ThreatLists& lists);

    // The first address inside the link (path, query, fragment, then redirect parameters) that
    // parses and belongs to another site, dissected with psl; nothing otherwise. At most
    // maxParseAttempts candidates are parsed. (EmbeddedDestinations.cpp)
    static std::optional<DissectedURL> embeddedDestination(const DissectedURL& link, const PublicSuffixList& psl);

    // The first host label, hyphen piece of one, or piece of the user information whose skeleton
    // names a brand on a site that is not one of the brand's official domains. (BrandsInWrongPlace.cpp)
    static std::optional<BrandHit> brandInWrongPlace(const DissectedURL& link, const ThreatLists::BrandMap& brands);

    // Whether a brand key (a skeleton) could be the skeleton of a label of a legacy IPv4 host, or a
    // "-" piece of one: digits with a sign, hexadecimal after "0x", read through the skeleton, in
    // which 0 stands for o and 1 for l. True whenever the skeleton tables leave that in doubt.
    // The lists ask it of every brand key at load; when no key can, the brand test passes over
    // the labels of such hosts. (BrandsInWrongPlace.cpp)
    static bool brandKeyMayNameIPv4Label(std::string_view key);

private:
    // The site of a link: its registrable domain, or its canonical host when it has none.
    static const std::string& siteOf(const DissectedURL& link);

    // An address of another site found inside a link: the candidate text as parsed, what the
    // parse made of its host, and its registrable domain as the list gives it (the text and the
    // domain only for a finding that is to be dissected).
    struct EmbeddedFinding {
        std::string text;
        WebURL::Host host;
        bool isIPHost = false;
        std::optional<std::string> registrableDomain;
    };
    // The search behind embeddedDestination, which parses only the hosts of the candidates.
    static std::optional<EmbeddedFinding> findEmbedded(const DissectedURL& link, const PublicSuffixList& psl,
                                                       bool forDissection);

    // The labels of a Unicode host (empty pieces dropped) with their skeleton analyses, each made
    // at most once and only when asked for, so that the brand test and the look-alike test share
    // the work on one link. The host is split on first use.
    class HostLabels {
    public:
        explicit HostLabels(std::string_view unicodeHost) : host_(unicodeHost) {}
        ~HostLabels();
        HostLabels(const HostLabels&) = delete;
        HostLabels& operator=(const HostLabels&) = delete;

        std::size_t count() {
            if (!split_) split();
            return count_;
        }
        // Only for index < count().
        std::string_view label(std::size_t index) { return entry(index).label; }
        // The label's analysis; null when it gives none. Only for index < count().
        const ConfusableSkeleton::Analysis* analysis(std::size_t index);

    private:
        struct Entry {
            std::string_view label;
            bool analysed = false;
            std::optional<ConfusableSkeleton::Analysis> analysis;  // when it gives a skeleton
        };
        void split();
        // The labels of nearly every host fit in place, made only as they are found; a host with
        // more continues on the heap.
        static constexpr std::size_t inPlace = 8;
        Entry* inPlaceEntries() { return std::launder(reinterpret_cast<Entry*>(inPlaceStorage_)); }
        Entry& entry(std::size_t index) { return index < inPlace ? inPlaceEntries()[index] : more_[index - inPlace]; }
        std::string_view host_;
        bool split_ = false;
        std::size_t count_ = 0;
        alignas(Entry) unsigned char inPlaceStorage_[inPlace * sizeof(Entry)];
        std::vector<Entry> more_;
    };

    // With skipHostLabels only the user information is examined.
    static std::optional<BrandHit> brandInWrongPlace(const DissectedURL& link, const ThreatLists::BrandMap& brands,
                                                     HostLabels& labels, bool skipHostLabels);
    // The listed entry matching the host or one of its parents down to the site. A legacy IPv4
    // host is also compared in its dotted-quad form, so a listed address is found however the
    // link writes it.
    static std::optional<std::string> knownBadEntry(const DissectedURL& link, const ThreatLists& lists);
    // The detail sentence for the first host label that mixes alphabets or holds look-alike
    // characters above U+007F.
    static std::optional<std::string> confusables(const DissectedURL& link, HostLabels& labels);
    // The normalised names of query parameters that announce a redirect target.
    static std::span<const std::string_view> redirectParameterNames();
    static bool isRedirectParameterNormalizedName(std::string_view name);
    // Whether a query parameter's name, once normalised, is one of them.
    static bool isRedirectParameterName(std::string_view name);
};

}  // namespace gw
