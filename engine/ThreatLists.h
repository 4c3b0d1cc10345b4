// The threat lists of one verified bundle (known-bad domains, shorteners, brands by confusable
// skeleton, the public suffix list, version and date) and the parser that reads them from the
// four list files of a bundle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/PublicSuffixList.h"

namespace gw {

// An immutable set of host names held in one contiguous buffer of records (each name preceded by
// its length), laid out bucket by bucket, a bucket being a range of the names' hashes holding a
// handful of names on average, with a small directory: where each bucket begins, and a 32-bit
// filter with two bits set by each of its names. A lookup whose bits are not all set is done
// there; any other reads its bucket's records (they are adjacent) and compares lengths, then
// bytes. Found means an equal name was found, never that a hash matched; a list costs its bytes
// plus about two bytes per name. Copies share nothing; ThreatLists shares one.
class HostSet {
public:
    HostSet();
    // Every text as it stands (no canonicalisation); repeats are kept once.
    explicit HostSet(const std::vector<std::string>& hosts);

    bool contains(std::string_view host) const;
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Bytes held by the names and the directory.
    std::size_t memoryBytes() const;

    // The names bucket by bucket (in the order of their hashes' ranges), and within a bucket in the
    // order they were added.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        Iterator() = default;
        std::string_view operator*() const;
        Iterator& operator++();
        Iterator operator++(int) { Iterator old = *this; ++*this; return old; }
        bool operator==(const Iterator& other) const { return offset_ == other.offset_; }

    private:
        friend class HostSet;
        Iterator(const std::string* names, std::size_t offset) : names_(names), offset_(offset) {}
        const std::string* names_ = nullptr;
        std::size_t offset_ = 0;
    };
    Iterator begin() const { return Iterator(&names_, 0); }
    Iterator end() const { return Iterator(&names_, names_.size()); }

    // Gathers a set in one pass and tells repeats as they come, through an index of its own that
    // finish() gives back after laying the names out bucket by bucket.
    class Builder {
    public:
        // The expected numbers of names and of their bytes size the buffers once.
        Builder(std::size_t expectedCount, std::size_t expectedBytes);
        // False when the name is already present (or the set is full at 4 GiB); it is then not
        // added again.
        bool insert(std::string_view host);
        // The same with the name's hashOf, after prefetch(hash) has had a moment to bring the
        // name's slots into the cache.
        bool insert(std::string_view host, std::uint64_t hash);
        void prefetch(std::uint64_t hash) const;
        HostSet finish() &&;

    private:
        void grow();
        std::string names_;                  // records in the order they were added
        std::vector<std::uint32_t> slots_;   // open addressing: a record's offset where the tag is not 0
        std::vector<std::uint8_t> tags_;     // 0: empty slot; otherwise 1-255 from the name's hash
        std::size_t count_ = 0;
    };

    // The hash by which a name is placed and found.
    static std::uint64_t hashOf(std::string_view host);

private:
    static std::string_view nameAt(const std::string& names, std::size_t offset, std::size_t* next);
    static std::size_t slotFor(std::uint64_t hash, std::size_t capacity);
    static std::uint8_t tagFor(std::uint64_t hash);
    static std::size_t bucketCount(std::size_t count);
    // The bucket of a name whose hash has the given high half; buckets follow the order of the hashes.
    static std::size_t bucketFor(std::uint32_t highHash, std::size_t buckets);
    // The two filter bits of a name, from the low half of its hash.
    static std::uint32_t filterBits(std::uint64_t hash);

    std::string names_;  // records: length (1 byte, or 0xFF and 4 bytes), then the name
    // Two words a bucket, its first record's offset and its filter, then the end offset; empty
    // for an empty set.
    std::vector<std::uint32_t> directory_;
    std::size_t count_ = 0;
};

class ThreatLists;

namespace ThreatData {
// The four list files of a bundle, by file name.
using DataFiles = std::map<std::string, std::string, std::less<>>;

// The lists of a bundle's four data files, or nothing when any file breaks a text or list rule
// (see ThreatLists.cpp). Nothing is logged. Used by the bundle verifier after the files' sizes
// and digests have been checked.
std::optional<ThreatLists> parseLists(const DataFiles& files, std::string_view version,
                                      std::optional<std::chrono::sys_seconds> date);

// The meaningful lines of a domain file: split at line feeds (a carriage return directly before
// a line feed joins the two sides), trimmed of white space and line breaks, lower-cased, without
// empty lines and lines whose first character is the comment character. Nothing when the bytes
// are absent or empty, hold a line over 4,096 bytes or a NUL byte, or are not UTF-8.
std::optional<std::vector<std::string>> meaningfulLines(std::optional<std::string_view> bytes,
                                                        char32_t comment);

// True when no run of bytes between line feeds is longer than 4,096 bytes.
bool linesAreBounded(std::string_view bytes);

// White space and line breaks as the list files and the signature file trim them: the Unicode
// separators (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isWhitespaceOrLineBreak(char32_t scalar);
}  // namespace ThreatData

class ThreatLists {
public:
    using Date = std::chrono::sys_seconds;
    // Hashes a brand key (a short skeleton) in a few instructions, and lets a piece of a
    // skeleton be looked up as it stands, without copying it into a key first.
    struct BrandKeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
            for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
            return static_cast<std::size_t>(hash ^ (hash >> 32));
        }
    };
    // Confusable skeleton of a brand name -> the brand's canonical domains, first seen first.
    using BrandMap = std::unordered_map<std::string, std::vector<std::string>, BrandKeyHash, std::equal_to<>>;

    // Never fails: domains that do not canonicalise are dropped, and brand names without a
    // usable skeleton or without domains. Brand names whose skeletons are equal merge, the name
    // that sorts first (by its canonically composed form) contributing its domains first.
    ThreatLists(const std::vector<std::string>& badDomains, const std::vector<std::string>& shorteners,
                const std::map<std::string, std::vector<std::string>>& brands, PublicSuffixList psl,
                std::string version, std::optional<Date> date);

    // No lists, the built-in fallback suffix list, version "none", no date; made once.
    static const ThreatLists& empty();

    const HostSet& badDomains() const;
    const HostSet& shorteners() const;
    const BrandMap& brands() const;
    // Whether some brand key could be the skeleton of a label of a legacy IPv4 host (or a "-"
    // piece of one), as Checks::brandKeyMayNameIPv4Label tells; decided once, at load.
    bool brandsMayNameIPv4Labels() const;
    const PublicSuffixList& psl() const;
    const std::string& version() const;
    const std::optional<Date>& date() const;

    // The dotted-quad form ("203.0.113.5") of a host written as a legacy IPv4 address in any
    // form browsers accept ("3405803781", "0xcb.0.0x71.5", "203.0.113.05"); nothing for any
    // other host, IPv6 literals included.
    static std::optional<std::string> dottedQuad(std::string_view host);

    // When host is a legacy IPv4 address and badDomains lists the same address in any legacy
    // form, that address in dotted-quad form; nothing otherwise.
    std::optional<std::string> knownBadAddress(std::string_view host) const;
    // The same for the address a legacy IPv4 host stands for, already read.
    std::optional<std::string> knownBadAddress(std::uint32_t address) const;

private:
    struct Storage;
    explicit ThreatLists(std::shared_ptr<const Storage> storage);
    static std::shared_ptr<Storage> makeStorage(HostSet badDomains, HostSet shorteners,
                                                std::map<std::string, std::vector<std::string>> brands,
                                                PublicSuffixList psl, std::string version,
                                                std::optional<Date> date,
                                                // The IPv4 entries of badDomains when the caller has them.
                                                std::optional<std::vector<std::uint32_t>> badAddresses = std::nullopt);
    friend std::optional<ThreatLists> ThreatData::parseLists(const ThreatData::DataFiles&, std::string_view,
                                                             std::optional<std::chrono::sys_seconds>);

    std::shared_ptr<const Storage> storage_;
};

}  // namespace gw
