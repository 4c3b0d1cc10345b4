// Public suffix rules and the registrable-domain question.
//
// A list is one flat open-addressing table of every rule and every tail of a rule (co.uk also
// enters uk), each with a bit per rule set; the six sets themselves are never kept, and a parse
// enters each rule as it reads it (a rule that is its own canonical form without a copy). A
// lookup walks the host's labels from the right, hashing each longer suffix incrementally
// without building any text, and stops at the first suffix the table does not know: no longer
// candidate can then match.
#include "engine/PublicSuffixList.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/DissectedURL.h"
#include "engine/PlainHostName.h"
#include "engine/TrimScalars.h"

namespace gw {
namespace {

enum SetIndex : size_t { kRules, kWildcards, kExceptions, kIcannRules, kIcannWildcards, kIcannExceptions, kSetCount };

constexpr uint8_t kPresent = 0x80;
constexpr uint8_t bitOf(size_t set) { return static_cast<uint8_t>(1u << set); }

// Label starts of a host; a canonical host has at most 127 labels (a DNS name of at most 253
// bytes, or an IP address).
constexpr size_t kMaxLabels = 128;
using LabelStarts = std::array<uint32_t, kMaxLabels>;

// A suffix's hash is built label by label from the right, so that the hash of a longer suffix
// continues the hash of the shorter one; each label is hashed eight bytes at a time.
constexpr uint64_t kHashSeed = 0x6a09e667f3bcc909ULL;

inline uint64_t labelHash(const char* bytes, size_t length) {
    uint64_t hash = length * 0x9E3779B97F4A7C15ULL;
    while (length >= 8) {
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        hash = (hash ^ word) * 0xbf58476d1ce4e5b9ULL;
        hash ^= hash >> 31;
        bytes += 8;
        length -= 8;
    }
    uint64_t word = 0;
    for (size_t i = 0; i < length; ++i) word |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    hash = (hash ^ word) * 0x94d049bb133111ebULL;
    return hash ^ (hash >> 29);
}

inline uint64_t extendHash(uint64_t suffixHash, const char* label, size_t length) {
    const uint64_t hash = (suffixHash ^ labelHash(label, length)) * 0xff51afd7ed558ccdULL;
    return hash ^ (hash >> 32);
}

uint64_t hashSuffix(std::string_view key) {
    uint64_t hash = kHashSeed;
    size_t end = key.size();
    while (true) {
        const size_t dot = key.rfind('.', end == 0 ? 0 : end - 1);
        const size_t begin = (dot == std::string_view::npos || end == 0) ? 0 : dot + 1;
        hash = extendHash(hash, key.data() + begin, end - begin);
        if (begin == 0) return hash;
        end = begin - 1;
    }
}

inline uint64_t mix(uint64_t hash) {
    return hash * 0x9E3779B97F4A7C15ULL;
}

// Byte classes of a canonical DNS name.
enum : uint8_t { kOther, kAlnum, kHyphen, kDot };
constexpr std::array<uint8_t, 256> kByteClass = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = kAlnum;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = kAlnum;
    table['-'] = kHyphen;
    table['.'] = kDot;
    return table;
}();

// The label starts of a host that is a canonical DNS name as written (lower-case ASCII labels
// of 1-63 letters, digits and inner hyphens, at most 253 bytes: the canonicaliser would return
// it unchanged); 0 when it is not one.
size_t canonicalDNSLabels(std::string_view host, LabelStarts& starts) {
    if (host.empty() || host.size() > 253) return 0;
    size_t count = 0;
    size_t labelStart = 0;
    bool other = false;
    for (size_t i = 0; i < host.size(); ++i) {
        const uint8_t type = kByteClass[static_cast<unsigned char>(host[i])];
        other |= type == kOther;
        if (type == kDot) {
            if (i == labelStart || i - labelStart > 63 || host[labelStart] == '-' || host[i - 1] == '-') return 0;
            starts[count++] = static_cast<uint32_t>(labelStart);
            labelStart = i + 1;
        }
    }
    const size_t end = host.size();
    if (other || end == labelStart || end - labelStart > 63 || host[labelStart] == '-' || host[end - 1] == '-') {
        return 0;
    }
    starts[count++] = static_cast<uint32_t>(labelStart);
    return count;
}

// The label starts of any canonical host (empty pieces never occur in one); 0 when it has more
// labels than a canonical host can have.
size_t splitLabels(std::string_view host, LabelStarts& starts) {
    size_t count = 0;
    size_t labelStart = 0;
    while (true) {
        if (count == kMaxLabels) return 0;
        starts[count++] = static_cast<uint32_t>(labelStart);
        const size_t dot = host.find('.', labelStart);
        if (dot == std::string_view::npos) return count;
        labelStart = dot + 1;
    }
}

bool isHorizontalSpace(UChar32 c) {
    if (c < 0x80) return c == ' ' || c == '\t';
    return u_charType(c) == U_SPACE_SEPARATOR;
}

std::string_view trimHorizontalSpace(std::string_view line) {
    // Most lines begin and end with a visible ASCII character.
    const auto visible = [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != ' ' && c != '\t'; };
    if (!line.empty() && visible(line.front()) && visible(line.back())) return line;
    return engine::trimScalars(line, isHorizontalSpace);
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

// The six sets live only in the table: each key carries a bit per set it belongs to, so a set
// is read back by walking the table (which only tests and comparisons do).
struct PublicSuffixList::Storage {
    struct Slot {
        uint32_t offset = 0;
        uint16_t length = 0;  // 0 marks an empty slot; keys are never empty
        uint8_t tag = 0;
        uint8_t flags = 0;
    };
    // Canonical hosts are at most 253 bytes, except legacy IPv4 numbers padded with zeros; a
    // rule longer than a slot can describe is kept aside and never matches.
    static constexpr size_t kMaxKey = 0xFFFF;

    std::string keys;  // every key, back to back
    std::vector<Slot> slots;
    unsigned shift = 64;
    size_t entries = 0;
    std::vector<std::pair<std::string, uint8_t>> overlong;  // members too long for a slot, with their bits

    // Made with room for about `members` canonical members of about `bytes` bytes in all; the
    // table grows when the tails of the rules need more.
    Storage(size_t members, size_t bytes) {
        keys.reserve(bytes);
        resize(capacityFor(members));
    }

    // Enters a canonical member with the bits of the sets it belongs to; a member may come more
    // than once (its entry gathers the bits).
    void add(std::string_view member, uint8_t bits) {
        if (member.empty()) return;
        if (member.size() > kMaxKey) {
            const auto kept = std::find_if(overlong.begin(), overlong.end(),
                                           [&](const auto& entry) { return entry.first == member; });
            if (kept == overlong.end()) overlong.emplace_back(member, bits);
            else kept->second |= bits;
            return;
        }
        insertMember(member, bits);
    }

    // After the last member: a table sized to the real count stays small enough for the
    // processor's caches, and the keys keep no spare room (the list is kept for the whole run).
    void finish() {
        if (const size_t fitting = capacityFor(entries); fitting != slots.size()) resize(fitting);
        keys.shrink_to_fit();
        overlong.shrink_to_fit();
    }

    static size_t capacityFor(size_t count) { return std::bit_ceil(std::max<size_t>(16, count + count / 2 + 1)); }

    // Moves every entry into a table of the given capacity (a power of two above the entries).
    void resize(size_t capacity) {
        std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(capacity));
        shift = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        const size_t mask = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.length == 0) continue;
            const uint64_t hash = hashSuffix(std::string_view(keys).substr(slot.offset, slot.length));
            size_t index = static_cast<size_t>(mix(hash) >> shift);
            while (slots[index].length != 0) index = (index + 1) & mask;
            slots[index] = slot;
        }
    }

    // Enters the member with its bits and every tail of it (co.uk also enters uk) as a node the
    // walk must be able to pass, hashing the suffixes from the right as hashSuffix does.
    void insertMember(std::string_view member, uint8_t bits) {
        uint64_t hash = kHashSeed;
        size_t end = member.size();
        while (true) {
            const size_t dot = member.rfind('.', end == 0 ? 0 : end - 1);
            const size_t begin = (dot == std::string_view::npos || end == 0) ? 0 : dot + 1;
            hash = extendHash(hash, member.data() + begin, end - begin);
            if (begin == 0) {
                insert(member, hash, bits);
                return;
            }
            insert(member.substr(begin), hash, 0);
            end = begin - 1;
        }
    }

    static uint8_t tagOf(uint64_t hash) { return static_cast<uint8_t>(hash); }

    // Enters key (whose hashSuffix is hash) with flag, or adds flag to the key's entry.
    void insert(std::string_view key, uint64_t hash, uint8_t flag) {
        const uint8_t tag = tagOf(hash);
        const size_t mask = slots.size() - 1;
        for (size_t index = static_cast<size_t>(mix(hash) >> shift);; index = (index + 1) & mask) {
            Slot& slot = slots[index];
            if (slot.length == 0) {
                slot.tag = tag;
                slot.offset = static_cast<uint32_t>(keys.size());
                slot.length = static_cast<uint16_t>(key.size());
                slot.flags = static_cast<uint8_t>(kPresent | flag);
                keys.append(key);
                // Keep the load at most three quarters.
                if (++entries * 4 > slots.size() * 3) resize(slots.size() * 2);
                return;
            }
            if (slot.tag == tag && slot.length == key.size() &&
                std::char_traits<char>::compare(keys.data() + slot.offset, key.data(), key.size()) == 0) {
                slot.flags |= flag;
                return;
            }
        }
    }

    // The flags of the key with the given suffix hash, or 0 when the table does not know it.
    uint8_t lookup(uint64_t hash, std::string_view key) const {
        if (key.size() > kMaxKey) return 0;
        const uint8_t tag = tagOf(hash);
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

    // The members of one set.
    TextSet members(size_t set) const {
        TextSet out;
        const uint8_t bit = bitOf(set);
        for (const Slot& slot : slots) {
            if (slot.length != 0 && (slot.flags & bit)) out.emplace(keys.data() + slot.offset, slot.length);
        }
        for (const auto& [member, bits] : overlong) {
            if (bits & bit) out.insert(member);
        }
        return out;
    }
};

PublicSuffixList::PublicSuffixList(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}

PublicSuffixList::PublicSuffixList(const TextSet& rules, const TextSet& wildcards, const TextSet& exceptions,
                                   std::optional<TextSet> icannRules, std::optional<TextSet> icannWildcards,
                                   std::optional<TextSet> icannExceptions) {
    const std::array<const TextSet*, kSetCount> given = {
        &rules, &wildcards, &exceptions,
        icannRules ? &*icannRules : &rules,
        icannWildcards ? &*icannWildcards : &wildcards,
        icannExceptions ? &*icannExceptions : &exceptions,
    };
    size_t members = 0;
    size_t bytes = 0;
    for (const TextSet* set : given) {
        members += set->size();
        for (const auto& member : *set) bytes += member.size();
    }
    auto storage = std::make_shared<Storage>(members, bytes);
    for (size_t set = 0; set < kSetCount; ++set) {
        for (const auto& member : *given[set]) {
            if (const auto host = DissectedURL::canonicalASCIIHost(member)) storage->add(*host, bitOf(set));
        }
    }
    storage->finish();
    storage_ = std::move(storage);
}

PublicSuffixList PublicSuffixList::parse(std::string_view text) {
    bool inIcann = text.find("BEGIN ICANN DOMAINS") == std::string_view::npos;
    // Rule lines with the comments between them run some 30 bytes, of which a rule's name takes
    // half or less.
    auto storage = std::make_shared<Storage>(text.size() / 32, text.size() / 2);
    size_t start = 0;
    while (start <= text.size()) {
        // A line ends at a line feed, except one that follows a carriage return: that pair is a
        // single character of the text and stays inside the line.
        size_t feed = text.find('\n', start);
        while (feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r') feed = text.find('\n', feed + 1);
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
        // The rule is the first word: its set from its prefix, then its canonical body.
        const auto setAndBody = [](std::string_view rule) -> std::pair<size_t, std::string_view> {
            if (rule.starts_with('!')) return {kExceptions, rule.substr(1)};
            if (rule.starts_with("*.")) return {kWildcards, rule.substr(2)};
            return {kRules, rule};
        };
        const auto bitsOf = [&](size_t set) {
            return static_cast<uint8_t>(bitOf(set) | (inIcann ? bitOf(set + kIcannRules) : 0));
        };
        const std::string_view word = line.substr(0, line.find(' '));
        // A body that is a canonical name as written: lower-casing the word and canonicalising
        // the body both leave it as it is.
        if (const auto [set, body] = setAndBody(word); engine::isPlainHostName(body, static_cast<size_t>(text.data() + text.size() - body.data()))) {
            storage->add(body, bitsOf(set));
            continue;
        }
        const std::string rule = lowerCased(word);
        const auto [set, body] = setAndBody(rule);
        if (body.empty() && set == kRules) continue;
        auto host = DissectedURL::canonicalASCIIHost(body);
        if (!host) continue;
        storage->add(*host, bitsOf(set));
    }
    storage->finish();
    return PublicSuffixList(std::move(storage));
}

const PublicSuffixList& PublicSuffixList::fallback() {
    static const PublicSuffixList list = [] {
        TextSet rules(kFallbackRules.begin(), kFallbackRules.end());
        return PublicSuffixList(rules, {}, {});
    }();
    return list;
}

std::optional<std::size_t> PublicSuffixList::publicSuffix(std::string_view host, bool icannOnly) const {
    LabelStarts starts;
    const size_t count = host.empty() ? 0 : splitLabels(host, starts);
    if (count == 0) return std::nullopt;
    return suffixStart(host, starts.data(), count, icannOnly);
}

std::size_t PublicSuffixList::suffixStart(std::string_view host, const uint32_t* starts, std::size_t count,
                                          bool icannOnly) const {
    const Storage& storage = *storage_;
    const uint8_t ruleBit = bitOf(icannOnly ? kIcannRules : kRules);
    const uint8_t wildcardBit = bitOf(icannOnly ? kIcannWildcards : kWildcards);
    const uint8_t exceptionBit = bitOf(icannOnly ? kIcannExceptions : kExceptions);

    // Candidates grow leftwards one label at a time. The longest exception prevails over every
    // other match; otherwise the longest plain or wildcard match wins.
    constexpr size_t none = std::numeric_limits<size_t>::max();
    size_t match = none;
    size_t exception = none;
    size_t parentStart = host.size();
    uint8_t parentFlags = 0;
    uint64_t hash = kHashSeed;
    size_t end = host.size();
    for (size_t label = count; label-- > 0;) {
        const size_t begin = starts[label];
        hash = extendHash(hash, host.data() + begin, end - begin);
        const uint8_t flags = storage.lookup(hash, host.substr(begin));
        if (flags & exceptionBit) exception = parentStart;
        if ((flags & ruleBit) || (parentFlags & wildcardBit)) match = begin;
        if (!(flags & kPresent)) break;
        parentFlags = flags;
        parentStart = begin;
        end = begin - 1;
    }
    if (exception != none) return exception;
    if (match != none) return match;
    return starts[count - 1];
}

std::optional<std::string> PublicSuffixList::registrableDomain(std::string_view host, bool icannOnly) const {
    LabelStarts starts;
    std::optional<std::string> canonical;
    std::string_view name = host;
    size_t count = canonicalDNSLabels(host, starts);
    if (count == 0) {
        canonical = DissectedURL::canonicalASCIIHost(host);
        if (!canonical) return std::nullopt;
        name = *canonical;
        count = splitLabels(name, starts);
        if (count == 0) return std::nullopt;
    }
    const size_t suffix = suffixStart(name, starts.data(), count, icannOnly);
    if (suffix == 0) return std::nullopt;
    // The registrable domain is the suffix with the label in front of it. An empty suffix (an
    // exception naming a top-level label) leaves the last label.
    if (suffix == name.size()) return std::string(name.substr(starts[count - 1]));
    const auto* found = std::lower_bound(starts.data(), starts.data() + count, static_cast<uint32_t>(suffix));
    return std::string(name.substr(found[-1]));
}

PublicSuffixList::TextSet PublicSuffixList::rules() const { return storage_->members(kRules); }
PublicSuffixList::TextSet PublicSuffixList::wildcards() const { return storage_->members(kWildcards); }
PublicSuffixList::TextSet PublicSuffixList::exceptions() const { return storage_->members(kExceptions); }
PublicSuffixList::TextSet PublicSuffixList::icannRules() const { return storage_->members(kIcannRules); }
PublicSuffixList::TextSet PublicSuffixList::icannWildcards() const { return storage_->members(kIcannWildcards); }
PublicSuffixList::TextSet PublicSuffixList::icannExceptions() const { return storage_->members(kIcannExceptions); }

bool PublicSuffixList::operator==(const PublicSuffixList& other) const {
    if (storage_ == other.storage_) return true;
    for (size_t set = 0; set < kSetCount; ++set) {
        if (storage_->members(set) != other.storage_->members(set)) return false;
    }
    return true;
}

}  // namespace gw
