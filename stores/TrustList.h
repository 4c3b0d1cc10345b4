// The user's trusted sites (trusted-domains.json): canonical registrable domains whose links skip
// the heuristic findings. Main thread only. Every change is written before it takes effect in
// memory (a failed write changes nothing), except the re-derivation under a new suffix list.
// Every link decision asks an immutable TrustSnapshot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/PublicSuffixList.h"
#include "engine/TrustQuery.h"
#include "stores/PrivateFile.h"
#include "stores/TrustedSitesText.h"

namespace gw {

// The set of trusted canonical domains at one moment. Safe on any thread.
class TrustSnapshot final : public TrustQuery {
public:
    // Every member passes through DissectedURL::canonicalASCIIHost; those that do not are dropped.
    explicit TrustSnapshot(const std::vector<std::string>& domains);
    bool contains(std::string_view canonicalDomain) const override;
    const std::unordered_set<std::string>& domains() const { return domains_; }

private:
    std::unordered_set<std::string> domains_;
};

class TrustList {
public:
    using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;
    using Clock = std::function<Date()>;

    static constexpr std::size_t kMaximumEntries = 10000;
    static constexpr std::int64_t kMaximumFileBytes = 4194304;

    struct Entry {
        std::string domain;
        Date added;
        bool operator==(const Entry&) const = default;
    };

    struct AddResult {
        enum class Kind { added, alreadyTrusted, rejected, failed };
        Kind kind = Kind::rejected;
        std::string domain;  // for added and alreadyTrusted

        static AddResult added(std::string domain) { return {Kind::added, std::move(domain)}; }
        static AddResult alreadyTrusted(std::string domain) { return {Kind::alreadyTrusted, std::move(domain)}; }
        static AddResult rejected() { return {Kind::rejected, {}}; }
        static AddResult failed() { return {Kind::failed, {}}; }
        bool operator==(const AddResult&) const = default;
    };

    struct ImportResult {
        int added = 0;    // 0 when the write failed
        int skipped = 0;  // lines without a registrable domain, or beyond the entry limit
        bool valid = true;
        bool saved = true;
        // Why the text was refused (valid false).
        TrustedSitesText::Problem refusal = TrustedSitesText::Problem::none;
        bool operator==(const ImportResult&) const = default;
    };

    // Stores the arguments and loads the file; with repairStorage a damaged file is repaired or,
    // when its content is unreadable, removed. A file that cannot be read for another reason (an
    // input error, no permission) is left in place and never written over during this run.
    TrustList(PublicSuffixList psl, std::filesystem::path storageURL, PrivateFileIO fileIO, bool repairStorage,
              Clock now = systemNow);

    // <Application Support>/trusted-domains.json
    static std::filesystem::path url();
    static Date systemNow();

    const std::vector<Entry>& entries() const { return entries_; }
    const PublicSuffixList& psl() const { return psl_; }
    TrustSnapshot snapshot() const;

    AddResult add(std::string_view text);
    // Exact match; false only when a needed write failed.
    bool remove(std::string_view domain);
    // Writes an empty list and, only when that succeeded, empties the list.
    bool removeAll();
    // Re-derives every entry under the new list (memory first); false only when the write failed.
    bool updatePSL(const PublicSuffixList& psl);
    // Writes the entries as the file; true when written. Does not change entries().
    bool persist(const std::vector<Entry>& entries);

    std::string exportText() const;
    ImportResult importText(std::string_view text);
    static TrustedSitesText::ReadResult readImportText(const std::filesystem::path& location);

    // A user's text (a domain, a host or a link) reduced to its registrable domain under psl with
    // all rules; nothing for an IP address, a public suffix or something that is not a host.
    static std::optional<std::string> normalize(std::string_view text, const PublicSuffixList& psl);

    // The file's bytes read as entries, newest first, and whether the file must be rewritten.
    // Absent when the bytes are not a JSON array of objects. Under the built-in suffix list
    // (`provisional`) a stored domain that is not a registrable domain of that list, but has one,
    // is kept as it is: the fuller list of the threat data may know its suffix.
    struct FileContents {
        std::vector<Entry> entries;
        bool needsRewrite = false;
    };
    static std::optional<FileContents> entriesFromFileBytes(std::string_view bytes, const PublicSuffixList& psl,
                                                            bool provisional, Date now);

private:
    void load(bool repairStorage);
    bool isProvisional();

    std::vector<Entry> entries_;
    PublicSuffixList psl_;
    std::filesystem::path storageURL_;
    PrivateFileIO fileIO_;
    Clock now_;
    std::optional<bool> provisional_;  // psl_ is the built-in list; worked out when first needed
    bool keepsUnreadFile_ = false;
};

}  // namespace gw
