#include "stores/TrustList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <uriparser/Uri.h>

#include "engine/DissectedURL.h"
#include "platform/AppPaths.h"
#include "stores/Log.h"
#include "stores/StoredObjectArray.h"

namespace gw {

namespace {

using nlohmann::json;

void sortNewestFirst(std::vector<TrustList::Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TrustList::Entry& a, const TrustList::Entry& b) { return a.added > b.added; });
}

// White space and line breaks (Unicode White_Space) off both ends.
std::string_view trimmedWhiteSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t start = 0;
    auto end = static_cast<int32_t>(text.size());
    while (start < end) {
        int32_t next = start;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, next, end, codePoint);
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) break;
        start = next;
    }
    while (end > start) {
        int32_t previous = end;
        UChar32 codePoint = 0;
        U8_PREV(bytes, start, previous, codePoint);
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The host of a text that parses as a URI with a host, or nothing.
std::optional<std::string> uriHost(const std::string& text) {
    UriUriA uri;
    const char* errorPosition = nullptr;
    if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) != URI_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> host;
    if (uri.hostText.first != nullptr && uri.hostText.afterLast != nullptr &&
        uri.hostText.afterLast > uri.hostText.first) {
        host = std::string(uri.hostText.first, uri.hostText.afterLast);
        if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) host = "[" + *host + "]";
    }
    uriFreeUriMembersA(&uri);
    return host;
}

// Sets a regular file (never through a symbolic link) to 0600.
void makePrivate(const std::filesystem::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return;
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) (void)::fchmod(fd.get(), 0600);
}

}  // namespace

TrustSnapshot::TrustSnapshot(const std::vector<std::string>& domains) {
    for (const auto& domain : domains) {
        if (auto canonical = DissectedURL::canonicalASCIIHost(domain)) domains_.insert(std::move(*canonical));
    }
}

bool TrustSnapshot::contains(std::string_view canonicalDomain) const {
    return domains_.find(std::string(canonicalDomain)) != domains_.end();
}

TrustList::TrustList(PublicSuffixList psl, std::filesystem::path storageURL, PrivateFileIO fileIO,
                     bool repairStorage, Clock now)
    : psl_(std::move(psl)),
      storageURL_(std::move(storageURL)),
      fileIO_(std::move(fileIO)),
      now_(now ? std::move(now) : Clock(&TrustList::systemNow)) {
    load(repairStorage);
}

std::filesystem::path TrustList::url() { return AppPaths::applicationSupport() / "trusted-domains.json"; }

TrustList::Date TrustList::systemNow() {
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

std::optional<std::string> TrustList::normalize(std::string_view text, const PublicSuffixList& psl) {
    const std::string_view trimmed = trimmedWhiteSpace(text);
    std::string value = QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size())).toLower().toStdString();
    if (value.find("://") != std::string::npos) {
        if (auto host = uriHost(value)) value = std::move(*host);
    }
    const std::size_t first = value.find_first_not_of("./");
    if (first == std::string::npos) return std::nullopt;
    const std::size_t last = value.find_last_not_of("./");
    value = value.substr(first, last - first + 1);
    if (value.empty() || DissectedURL::isIPAddress(value)) return std::nullopt;
    std::optional<std::string> domain = psl.registrableDomain(value, /*icannOnly=*/false);
    // A host ending in numeric labels ("name.0.1") reduces to something that reads as an address.
    if (domain && DissectedURL::isIPAddress(*domain)) return std::nullopt;
    return domain;
}

TrustSnapshot TrustList::snapshot() const {
    std::vector<std::string> domains;
    domains.reserve(entries_.size());
    for (const auto& entry : entries_) domains.push_back(entry.domain);
    return TrustSnapshot(domains);
}

TrustList::AddResult TrustList::add(std::string_view text) {
    const std::optional<std::string> domain = normalize(text, psl_);
    if (!domain) return AddResult::rejected();
    for (const auto& entry : entries_) {
        if (entry.domain == *domain) return AddResult::alreadyTrusted(*domain);
    }
    if (entries_.size() >= kMaximumEntries) return AddResult::failed();
    std::vector<Entry> updated = entries_;
    updated.push_back(Entry{*domain, now_()});
    sortNewestFirst(updated);
    if (!persist(updated)) return AddResult::failed();
    entries_ = std::move(updated);
    return AddResult::added(*domain);
}

bool TrustList::remove(std::string_view domain) {
    std::vector<Entry> kept;
    kept.reserve(entries_.size());
    for (const auto& entry : entries_) {
        if (entry.domain != domain) kept.push_back(entry);
    }
    if (kept.size() == entries_.size()) return true;
    if (!persist(kept)) return false;
    entries_ = std::move(kept);
    return true;
}

bool TrustList::removeAll() {
    if (entries_.empty()) return true;
    if (!persist({})) return false;
    entries_.clear();
    return true;
}

bool TrustList::isProvisional() {
    if (!provisional_) provisional_ = psl_ == PublicSuffixList::fallback();
    return *provisional_;
}

bool TrustList::updatePSL(const PublicSuffixList& psl) {
    // Whether psl is the built-in list matters only for an entry it would change. Comparing a full
    // list with the built-in one reads every rule back (a millisecond or more, ahead of the first
    // link at start-up), so it is worked out only when such an entry asks.
    std::optional<bool> provisional;
    const auto isProvisionalList = [&] {
        if (!provisional) provisional = psl == PublicSuffixList::fallback();
        return *provisional;
    };
    std::vector<Entry> kept;
    std::unordered_set<std::string> seen;
    for (const auto& entry : entries_) {
        std::optional<std::string> domain = psl.registrableDomain(entry.domain, /*icannOnly=*/false);
        if (!domain) continue;
        // Still under the built-in list: an entry it cannot place keeps its form (see load).
        if (*domain != entry.domain && isProvisionalList()) domain = entry.domain;
        if (!seen.insert(*domain).second) continue;
        kept.push_back(Entry{*domain, entry.added});
    }
    sortNewestFirst(kept);
    psl_ = psl;
    provisional_ = provisional;
    if (kept == entries_) return true;
    entries_ = std::move(kept);
    if (!persist(entries_)) {
        Log::info("trust-list: applied safer PSL migration in memory; disk rewrite failed");
        return false;
    }
    return true;
}

bool TrustList::persist(const std::vector<Entry>& entries) {
    if (keepsUnreadFile_) {
        Log::info("trust-list: not saved; the unread list was left in place");
        return false;
    }
    std::string bytes;
    try {
        json array = json::array();
        for (const auto& entry : entries) {
            array.push_back(json{{"added", entry.added.time_since_epoch().count()}, {"domain", entry.domain}});
        }
        bytes = array.dump(2) + "\n";
    } catch (const std::exception&) {
        return false;
    }
    if (bytes.size() > static_cast<std::size_t>(kMaximumFileBytes)) return false;
    if (const std::optional<Error> error = fileIO_.write(bytes, storageURL_)) {
        Log::info("trust-list: save failed — " + Log::errorShape(*error));
        return false;
    }
    return true;
}

std::optional<TrustList::FileContents> TrustList::entriesFromFileBytes(std::string_view bytes,
                                                                       const PublicSuffixList& psl,
                                                                       bool provisional, Date now) {
    std::optional<StoredObjectArray> array = StoredObjectArray::read(bytes, kMaximumEntries);
    if (!array) return std::nullopt;
    FileContents contents;
    bool rewrite = array->count > kMaximumEntries;
    std::unordered_set<std::string> seen;
    for (const json& object : array->objects) {
        const auto storedDomain = object.find("domain");
        if (object.empty() || storedDomain == object.end() || !storedDomain->is_string()) {
            rewrite = true;
            continue;
        }
        const std::string& stored = storedDomain->get_ref<const std::string&>();
        const std::optional<std::string> canonical = DissectedURL::canonicalASCIIHost(stored);
        if (!canonical || DissectedURL::isIPAddress(*canonical)) {
            rewrite = true;
            continue;
        }
        const std::optional<std::string> registrable = psl.registrableDomain(*canonical, /*icannOnly=*/false);
        // Under the built-in list a domain with a registrable domain of its own is kept: only the
        // threat data's fuller list can say whether it is one.
        if (!registrable || (*registrable != *canonical && !provisional)) {
            rewrite = true;
            continue;
        }
        if (!seen.insert(*canonical).second) {
            rewrite = true;
            continue;
        }
        Entry entry{*canonical, now};
        const auto storedAdded = object.find("added");
        if (storedAdded != object.end() && storedAdded->is_number() && std::isfinite(storedAdded->get<double>())) {
            entry.added = Date(Date::duration(storedAdded->get<double>()));
        } else {
            rewrite = true;
        }
        if (*canonical != stored) rewrite = true;
        contents.entries.push_back(std::move(entry));
    }
    sortNewestFirst(contents.entries);
    contents.needsRewrite = rewrite;
    return contents;
}

void TrustList::load(bool repairStorage) {
    if (repairStorage) (void)PrivateFile::removeTemporaryFiles(storageURL_);
    const PrivateFile::ReadResult read = PrivateFile::readWithReason(storageURL_, kMaximumFileBytes);
    std::optional<FileContents> contents;
    switch (read.failure) {
        case PrivateFile::ReadFailure::missing:
            return;
        case PrivateFile::ReadFailure::changedDuringRead:
        case PrivateFile::ReadFailure::ioError:
            if (repairStorage) {
                keepsUnreadFile_ = true;
                Log::info("trust-list: list could not be read; file left in place");
            }
            return;
        case PrivateFile::ReadFailure::notOwned:
            if (repairStorage) {
                keepsUnreadFile_ = true;
                Log::info("trust-list: list belongs to another user; file left in place");
            }
            return;
        case PrivateFile::ReadFailure::notRegularFile:
        case PrivateFile::ReadFailure::tooLarge:
            break;
        case PrivateFile::ReadFailure::none:
            if (read.bytes) contents = entriesFromFileBytes(*read.bytes, psl_, isProvisional(), now_());
            break;
    }
    if (!contents) {
        if (!repairStorage) return;
        if (const std::optional<Error> error = fileIO_.removeIfPresent(storageURL_)) {
            Log::info("trust-list: unreadable list could not be removed — " + Log::errorShape(*error));
        } else {
            Log::info("trust-list: unreadable private list removed");
        }
        return;
    }
    entries_ = std::move(contents->entries);
    if (!repairStorage) return;
    makePrivate(storageURL_);
    if (contents->needsRewrite && !persist(entries_)) {
        Log::info("trust-list: normalized legacy entries could not be rewritten");
    }
}

std::string TrustList::exportText() const {
    std::vector<std::string> domains;
    domains.reserve(entries_.size());
    for (const auto& entry : entries_) domains.push_back(entry.domain);
    return TrustedSitesText::exportText(domains);
}

TrustList::ImportResult TrustList::importText(std::string_view text) {
    ImportResult result;
    if (const auto problem = TrustedSitesText::check(text); problem != TrustedSitesText::Problem::none) {
        result.valid = false;
        result.refusal = problem;
        return result;
    }
    std::unordered_set<std::string> known;
    for (const auto& entry : entries_) known.insert(entry.domain);
    std::vector<Entry> working = entries_;
    for (const std::string_view line : TrustedSitesText::candidateLines(text)) {
        const std::optional<std::string> domain = normalize(line, psl_);
        if (!domain) {
            ++result.skipped;
            continue;
        }
        if (known.count(*domain)) continue;
        if (working.size() >= kMaximumEntries) {
            ++result.skipped;
            continue;
        }
        working.push_back(Entry{*domain, now_()});
        known.insert(*domain);
        ++result.added;
    }
    if (result.added == 0) return result;
    sortNewestFirst(working);
    if (!persist(working)) {
        result.added = 0;
        result.saved = false;
        return result;
    }
    entries_ = std::move(working);
    return result;
}

TrustedSitesText::ReadResult TrustList::readImportText(const std::filesystem::path& location) {
    return TrustedSitesText::read(location);
}

}  // namespace gw
