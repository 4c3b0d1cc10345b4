// Public suffix rules and the registrable-domain question.
//
// Besides the six rule sets, a list keeps one flat open-addressing table of every rule and every
// tail of a rule (co.uk also enters uk), each with a bit per rule set. A lookup walks the host's
// labels from the right, hashing each longer suffix incrementally without building any text, and
// stops at the first suffix the table does not know: no longer candidate can then match.
#include "engine/PublicSuffixList.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "engine/DissectedURL.h"

namespace gw {
namespace {

enum SetIndex : size_t { kRules, kWildcards, kExceptions, kIcannRules, kIcannWildcards, kIcannExceptions, kSetCount };

constexpr uint8_t kPresent = 0x80;
constexpr uint8_t bitOf(size_t set) { return static_cast<uint8_t>(1u << set); }

// FNV-1a over the bytes of a suffix, from its last byte to its first, so that the hash of a
// longer suffix continues the hash of the shorter one.
constexpr uint64_t kHashSeed = 0xcbf29ce484222325ULL;
inline uint64_t hashStep(uint64_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
}
uint64_t hashSuffix(std::string_view key) {
    uint64_t hash = kHashSeed;
    for (size_t i = key.size(); i > 0; --i) hash = hashStep(hash, key[i - 1]);
    return hash;
}
inline uint64_t mix(uint64_t hash) {
    return hash * 0x9E3779B97F4A7C15ULL;
}

bool isHorizontalSpace(UChar32 c) {
    if (c < 0x80) return c == ' ' || c == '\t';
    return u_charType(c) == U_SPACE_SEPARATOR;
}

std::string_view trimHorizontalSpace(std::string_view line) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const int32_t length = static_cast<int32_t>(line.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isHorizontalSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isHorizontalSpace(c)) break;
        end = previous;
    }
    return line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string lowerCased(std::string_view text) {
    bool ascii = true;
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    if (ascii) return out;
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) return out;
    std::string lowered(text.size() * 3 + 8, '\0');
    const int32_t written = ucasemap_utf8ToLower(map, lowered.data(), static_cast<int32_t>(lowered.size()),
                                                 text.data(), static_cast<int32_t>(text.size()), &status);
    ucasemap_close(map);
    if (U_FAILURE(status)) return out;
    lowered.resize(static_cast<size_t>(written));
    return lowered;
}

const std::array<const char*, 45> kFallbackRules = {
    "com", "org", "net", "edu", "gov", "mil", "int", "io", "co", "app", "dev", "me",
    "us", "uk", "co.uk", "org.uk", "gov.uk", "ac.uk", "de", "fr", "it", "es", "nl", "se", "no",
    "fi", "dk", "au", "com.au", "org.au", "ca", "jp", "co.jp", "or.jp", "cn", "com.cn", "br",
    "com.br", "ru", "in", "co.in",
    "example", "invalid", "test", "localhost",
};

}  // namespace

struct PublicSuffixList::Sets {
    std::array<TextSet, kSetCount> sets;
};

struct PublicSuffixList::Storage {
    struct Slot {
        uint32_t tag = 0;
        uint32_t offset = 0;
        uint16_t length = 0;  // 0 marks an empty slot; keys are never empty
        uint8_t flags = 0;
    };

    std::array<TextSet, kSetCount> sets;
    std::string keys;  // every key, back to back
    std::vector<Slot> slots;
    unsigned shift = 64;

    explicit Storage(std::array<TextSet, kSetCount>&& canonicalSets) : sets(std::move(canonicalSets)) {
        size_t estimate = 0;
        for (const auto& set : sets) {
            for (const auto& member : set) estimate += 1 + static_cast<size_t>(std::count(member.begin(), member.end(), '.'));
        }
        const size_t capacity = std::bit_ceil(std::max<size_t>(16, estimate * 2));
        slots.assign(capacity, Slot{});
        shift = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (size_t set = 0; set < kSetCount; ++set) {
            for (const auto& member : sets[set]) {
                if (member.size() > 0xFFFF) continue;  // cannot happen for canonical hosts
                insert(member, bitOf(set));
                // Every tail of the rule is a node the walk must be able to pass.
                for (size_t dot = member.find('.'); dot != std::string::npos; dot = member.find('.', dot + 1)) {
                    insert(std::string_view(member).substr(dot + 1), 0);
                }
            }
        }
    }

    void insert(std::string_view key, uint8_t flag) {
        const uint64_t hash = hashSuffix(key);
        const uint32_t tag = static_cast<uint32_t>(hash);
        const size_t mask = slots.size() - 1;
        for (size_t index = static_cast<size_t>(mix(hash) >> shift);; index = (index + 1) & mask) {
            Slot& slot = slots[index];
            if (slot.length == 0) {
                slot.tag = tag;
                slot.offset = static_cast<uint32_t>(keys.size());
                slot.length = static_cast<uint16_t>(key.size());
                slot.flags = static_cast<uint8_t>(kPresent | flag);
                keys.append(key);
                return;
            }
            if (slot.tag == tag && std::string_view(keys).substr(slot.offset, slot.length) == key) {
                slot.flags |= flag;
                return;
            }
        }
    }

    // The flags of the key with the given suffix hash, or 0 when the table does not know it.
    uint8_t lookup(uint64_t hash, std::string_view key) const {
        const uint32_t tag = static_cast<uint32_t>(hash);
        const size_t mask = slots.size() - 1;
        for (size_t index = static_cast<size_t>(mix(hash) >> shift);; index = (index + 1) & mask) {
            const Slot& slot = slots[index];
            if (slot.length == 0) return 0;
            if (slot.tag == tag && slot.length == key.size() &&
                std::char_traits<char>::compare(keys.data() + slot.offset, key.data(), key.size()) == 0) {
                return slot.flags;
            }
        }
    }
};

PublicSuffixList::PublicSuffixList(Sets&& canonicalSets)
    : storage_(std::make_shared<const Storage>(std::move(canonicalSets.sets))) {}

PublicSuffixList::PublicSuffixList(const TextSet& rules, const TextSet& wildcards, const TextSet& exceptions,
                                   std::optional<TextSet> icannRules, std::optional<TextSet> icannWildcards,
                                   std::optional<TextSet> icannExceptions) {
    const std::array<const TextSet*, kSetCount> given = {
        &rules, &wildcards, &exceptions,
        icannRules ? &*icannRules : &rules,
        icannWildcards ? &*icannWildcards : &wildcards,
        icannExceptions ? &*icannExceptions : &exceptions,
    };
    Sets canonical;
    for (size_t set = 0; set < kSetCount; ++set) {
        canonical.sets[set].reserve(given[set]->size());
        for (const auto& member : *given[set]) {
            if (auto host = DissectedURL::canonicalASCIIHost(member)) canonical.sets[set].insert(std::move(*host));
        }
    }
    storage_ = std::make_shared<const Storage>(std::move(canonical.sets));
}

PublicSuffixList PublicSuffixList::parse(std::string_view text) {
    bool inIcann = text.find("BEGIN ICANN DOMAINS") == std::string_view::npos;
    Sets canonical;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string_view::npos ? text.size() : feed;
        const std::string_view line = trimHorizontalSpace(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (line.starts_with("//")) {
            if (line.find("END ICANN DOMAINS") != std::string_view::npos) {
                inIcann = false;
            } else if (line.find("BEGIN ICANN DOMAINS") != std::string_view::npos) {
                inIcann = true;
            }
            continue;
        }
        const std::string rule = lowerCased(line.substr(0, line.find(' ')));
        std::string_view body = rule;
        size_t set = kRules;
        if (body.starts_with('!')) {
            set = kExceptions;
            body.remove_prefix(1);
        } else if (body.starts_with("*.")) {
            set = kWildcards;
            body.remove_prefix(2);
        } else if (body.empty()) {
            continue;
        }
        auto host = DissectedURL::canonicalASCIIHost(body);
        if (!host) continue;
        if (inIcann) canonical.sets[set + kIcannRules].insert(*host);
        canonical.sets[set].insert(std::move(*host));
    }
    return PublicSuffixList(std::move(canonical));
}

const PublicSuffixList& PublicSuffixList::fallback() {
    static const PublicSuffixList list = [] {
        TextSet rules(kFallbackRules.begin(), kFallbackRules.end());
        return PublicSuffixList(rules, {}, {});
    }();
    return list;
}

std::optional<std::size_t> PublicSuffixList::publicSuffix(std::string_view host, bool icannOnly) const {
    if (host.empty()) return std::nullopt;
    const Storage& storage = *storage_;
    const uint8_t ruleBit = bitOf(icannOnly ? kIcannRules : kRules);
    const uint8_t wildcardBit = bitOf(icannOnly ? kIcannWildcards : kWildcards);
    const uint8_t exceptionBit = bitOf(icannOnly ? kIcannExceptions : kExceptions);

    // Candidates grow leftwards one label at a time. The longest exception prevails over every
    // other match; otherwise the longest plain or wildcard match wins.
    std::optional<size_t> match;
    std::optional<size_t> exception;
    size_t lastLabel = host.size();
    size_t parentStart = host.size();
    uint8_t parentFlags = 0;
    uint64_t hash = kHashSeed;
    size_t position = host.size();
    while (true) {
        size_t begin = position;
        while (begin > 0 && host[begin - 1] != '.') hash = hashStep(hash, host[--begin]);
        if (parentStart == host.size()) lastLabel = begin;
        const uint8_t flags = storage.lookup(hash, host.substr(begin));
        if (flags & exceptionBit) exception = parentStart;
        if (flags & ruleBit) match = begin;
        if (parentFlags & wildcardBit) match = begin;
        if (!(flags & kPresent) || begin == 0) break;
        parentFlags = flags;
        parentStart = begin;
        hash = hashStep(hash, '.');
        position = begin - 1;
    }
    if (exception) return exception;
    if (match) return match;
    return lastLabel;
}

std::optional<std::string> PublicSuffixList::registrableDomain(std::string_view host, bool icannOnly) const {
    auto canonical = DissectedURL::canonicalASCIIHost(host);
    if (!canonical) return std::nullopt;
    const std::string_view name = *canonical;
    const auto suffix = publicSuffix(name, icannOnly);
    if (!suffix || *suffix == 0) return std::nullopt;
    // The registrable domain is the suffix with the label in front of it. An empty suffix (an
    // exception naming a top-level label) leaves the last label.
    const size_t labelEnd = *suffix == name.size() ? name.size() : *suffix - 1;
    if (labelEnd == 0) return std::nullopt;
    const size_t dot = name.rfind('.', labelEnd - 1);
    const size_t begin = dot == std::string_view::npos ? 0 : dot + 1;
    if (begin == 0) return canonical;
    return std::string(name.substr(begin));
}

const PublicSuffixList::TextSet& PublicSuffixList::rules() const { return storage_->sets[kRules]; }
const PublicSuffixList::TextSet& PublicSuffixList::wildcards() const { return storage_->sets[kWildcards]; }
const PublicSuffixList::TextSet& PublicSuffixList::exceptions() const { return storage_->sets[kExceptions]; }
const PublicSuffixList::TextSet& PublicSuffixList::icannRules() const { return storage_->sets[kIcannRules]; }
const PublicSuffixList::TextSet& PublicSuffixList::icannWildcards() const { return storage_->sets[kIcannWildcards]; }
const PublicSuffixList::TextSet& PublicSuffixList::icannExceptions() const {
    return storage_->sets[kIcannExceptions];
}

bool PublicSuffixList::operator==(const PublicSuffixList& other) const {
    return storage_ == other.storage_ || storage_->sets == other.storage_->sets;
}

}  // namespace gw
