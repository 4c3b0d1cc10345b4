// Public suffix rules (general and ICANN-only, with wildcards and exceptions) and the
// registrable-domain question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace gw {

class PublicSuffixList {
public:
    using TextSet = std::unordered_set<std::string>;

    // Every member is canonicalised with DissectedURL::canonicalASCIIHost; members that do not
    // canonicalise are dropped. An absent ICANN set takes its general counterpart's value.
    PublicSuffixList(const TextSet& rules, const TextSet& wildcards, const TextSet& exceptions,
                     std::optional<TextSet> icannRules = std::nullopt,
                     std::optional<TextSet> icannWildcards = std::nullopt,
                     std::optional<TextSet> icannExceptions = std::nullopt);

    // Never fails: text without any usable line gives six empty sets.
    static PublicSuffixList parse(std::string_view text);
    // The 45 built-in rules, made once on first use.
    static const PublicSuffixList& fallback();

    std::optional<std::string> registrableDomain(std::string_view host, bool icannOnly) const;

    // The six sets, read back from the lookup table (made on each call).
    TextSet rules() const;
    TextSet wildcards() const;
    TextSet exceptions() const;
    TextSet icannRules() const;
    TextSet icannWildcards() const;
    TextSet icannExceptions() const;

    bool operator==(const PublicSuffixList& other) const;

private:
    struct Storage;
    explicit PublicSuffixList(std::shared_ptr<const Storage> storage);

    std::shared_ptr<const Storage> storage_;  // immutable, shared between copies
    // Where the public suffix begins in the canonical host (its size when the suffix is empty),
    // or nothing when the host has no labels.
    std::optional<std::size_t> publicSuffix(std::string_view canonicalHost, bool icannOnly) const;
    // The same for a host already split into `count` (at least one) labels starting at `starts`.
    std::size_t suffixStart(std::string_view canonicalHost, const std::uint32_t* starts, std::size_t count,
                            bool icannOnly) const;
};

}  // namespace gw
