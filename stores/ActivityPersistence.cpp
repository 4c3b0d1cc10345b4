#include "stores/ActivityPersistence.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include "stores/ActivityJournal.h"
#include "stores/Log.h"
#include "stores/PrivateFile.h"

namespace gw {

namespace {

// The largest file a full history can take: every member at its bound. The date of a number is at
// most 24 characters ("-1.7976931348623157e+308"), the redacted link "https://" + 253 + "/".
constexpr std::size_t kWorstEntryBytes =
    std::string_view(R"({"id":"","date":,"url":"","rd":"","outcome":"","signalKinds":[],"signalTexts":[],)"
                     R"("sourceApp":"","sourceBundleID":"","cloudCheck":""},)").size() +
    36 + 24 + 262 + 253 + std::string_view("held-opened-anyway").size() + 2 * Activity::kMaximumSignals +
    3 * Activity::kMaximumSignals + Activity::kSignalTextsFileBytes + Activity::kSourceAppFileBytes +
    Activity::kSourceBundleIDFileBytes + Activity::kCloudCheckFileBytes;
static_assert(Activity::kMaximumEntries * kWorstEntryBytes + 2 <= static_cast<std::size_t>(Activity::kMaximumFileBytes),
              "a full history must fit the file's size limit");

// A writer thread with nothing to do ends after this long.
constexpr std::chrono::seconds kIdleThreadLifetime{5};

// A text that JSON carries as it is: printable ASCII without quote or backslash.
bool isVerbatim(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
}

// A JSON string; anything beyond plain ASCII is escaped by the JSON library, which refuses text
// that is not UTF-8 (false).
bool appendString(std::string& out, std::string_view text) {
    if (isVerbatim(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return true;
    }
    try {
        out.append(nlohmann::json(std::string(text)).dump());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void appendMember(std::string& out, std::string_view key) {
    out.push_back(',');
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

void appendUUID(std::string& out, const QUuid& id) {
    // The standard text in upper case, as the file has always held it.
    const QByteArray text = id.toByteArray(QUuid::WithoutBraces).toUpper();
    out.push_back('"');
    out.append(text.constData(), static_cast<std::size_t>(text.size()));
    out.push_back('"');
}

// Seconds since 1970 in the shortest form that reads back as the same number.
void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

bool ActivityPersistence::appendEncoded(std::string& out, const Activity::Entry& entry) {
    out.append("{\"id\":");
    appendUUID(out, entry.id);
    appendMember(out, "date");
    appendNumber(out, entry.date.time_since_epoch().count());
    appendMember(out, "url");
    if (!appendString(out, entry.urlString)) return false;
    appendMember(out, "outcome");
    appendString(out, Activity::storedText(entry.outcome));
    appendMember(out, "signalKinds");
    out.push_back('[');
    for (std::size_t i = 0; i < entry.signalKinds.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(std::to_string(static_cast<int>(entry.signalKinds[i])));
    }
    out.push_back(']');
    appendMember(out, "signalTexts");
    out.push_back('[');
    for (std::size_t i = 0; i < entry.signalTexts.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (!appendString(out, entry.signalTexts[i])) return false;
    }
    out.push_back(']');
    const std::pair<const char*, const std::optional<std::string>*> optionals[] = {
        {"rd", &entry.registrableDomain},
        {"sourceApp", &entry.sourceApp},
        {"sourceBundleID", &entry.sourceBundleID},
        {"cloudCheck", &entry.cloudCheckSummary},
    };
    for (const auto& [key, value] : optionals) {
        if (!*value) continue;
        appendMember(out, key);
        if (!appendString(out, **value)) return false;
    }
    out.push_back('}');
    return true;
}

std::optional<std::string> ActivityPersistence::encoded(const std::vector<Activity::Entry>& entries) {
    std::string bytes;
    bytes.reserve(2 + entries.size() * 200);
    bytes.push_back('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) bytes.push_back(',');
        if (!appendEncoded(bytes, entries[i])) return std::nullopt;
    }
    bytes.push_back(']');
    return bytes;
}

ActivityPersistence::ActivityPersistence(std::filesystem::path storageURL, PrivateFileIO fileIO)
    : storageURL_(std::move(storageURL)),
      journalURL_(ActivityJournal::url(storageURL_)),
      fileIO_(std::move(fileIO)) {}

ActivityPersistence::~ActivityPersistence() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ActivityPersistence::adopt(std::string snapshotDigest, std::uint64_t snapshotBytes, std::uint64_t journalBytes) {
    enqueue([this, snapshotDigest = std::move(snapshotDigest), snapshotBytes, journalBytes] {
        snapshotDigest_ = snapshotDigest;
        snapshotDigestPending_ = false;
        snapshotBytes_ = snapshotBytes;
        journalBytes_ = journalBytes;
        journalMayExist_ = journalBytes > 0;
    });
}

void ActivityPersistence::adoptSnapshot(std::uint64_t snapshotBytes) {
    enqueue([this, snapshotBytes] {
        snapshotDigest_.clear();
        snapshotDigestPending_ = true;
        snapshotBytes_ = snapshotBytes;
        journalBytes_ = 0;
        journalMayExist_ = false;
    });
}

void ActivityPersistence::persist(std::vector<Activity::Entry> entries, std::int64_t maximumBytes, Completion done) {
    enqueue([this, entries = std::move(entries), maximumBytes, done = std::move(done)] {
        const bool written = runPersist(entries, maximumBytes);
        if (done) done(written);
    });
}

void ActivityPersistence::append(std::vector<Activity::Entry> oldestFirst, std::function<void(AppendAnswer)> done) {
    enqueue([this, entries = std::move(oldestFirst), done = std::move(done)] {
        const AppendAnswer answer = runAppend(entries);
        if (done) done(answer);
    });
}

void ActivityPersistence::remove(Completion done) {
    enqueue([this, done = std::move(done)] {
        const bool removed = runRemove();
        if (done) done(removed);
    });
}

bool ActivityPersistence::persistAndWait(std::vector<Activity::Entry> entries, std::int64_t maximumBytes) {
    std::promise<bool> answer;
    auto future = answer.get_future();
    persist(std::move(entries), maximumBytes, [&answer](bool written) { answer.set_value(written); });
    return future.get();
}

bool ActivityPersistence::removeAndWait() {
    std::promise<bool> answer;
    auto future = answer.get_future();
    remove([&answer](bool removed) { answer.set_value(removed); });
    return future.get();
}

void ActivityPersistence::waitUntilIdle() {
    std::promise<void> done;
    auto future = done.get_future();
    enqueue([&done] { done.set_value(); });
    future.get();
}

bool ActivityPersistence::runPersist(const std::vector<Activity::Entry>& entries, std::int64_t maximumBytes) {
    snapshotDigestPending_ = false;
    const std::optional<std::string> bytes = encoded(entries);
    if (!bytes || maximumBytes < 0 || bytes->size() > static_cast<std::uint64_t>(maximumBytes)) {
        Log::info("activity: encoded history exceeded its size bound");
        return false;
    }
    const std::string digest = fileIO_.append ? ActivityJournal::digest(*bytes) : std::string();
    if (journalMayExist_) {
        // Only this writer makes the journal; none there now means none to mark.
        std::error_code ignored;
        journalMayExist_ = std::filesystem::symlink_status(journalURL_, ignored).type() !=
                           std::filesystem::file_type::not_found;
    }
    if (fileIO_.append && journalMayExist_) {
        // Marked first, so that the journal, should it outlive the new snapshot, adds nothing to it.
        if (const std::optional<Error> error = fileIO_.append(ActivityJournal::marker(digest), journalURL_)) {
            Log::info("activity: save failed — " + Log::errorShape(*error));
            snapshotDigest_.clear();
            return false;
        }
    }
    if (const std::optional<Error> error = fileIO_.write(*bytes, storageURL_)) {
        Log::info("activity: save failed — " + Log::errorShape(*error));
        snapshotDigest_.clear();  // the journal now has a marker: it takes no more lines
        return false;
    }
    snapshotDigest_.clear();
    if (!fileIO_.append) return true;
    // The new snapshot holds every entry the journal held; a journal that cannot be removed is
    // stale and is tried again with the next snapshot.
    if (!fileIO_.removeIfPresent(journalURL_)) {
        journalMayExist_ = false;
        snapshotDigest_ = digest;
        snapshotBytes_ = bytes->size();
        journalBytes_ = 0;
    }
    return true;
}

ActivityPersistence::AppendAnswer ActivityPersistence::runAppend(const std::vector<Activity::Entry>& oldestFirst) {
    if (std::exchange(snapshotDigestPending_, false) && fileIO_.append) {
        // Only this writer changes the snapshot; one that is not the size adopted is rewritten.
        const PrivateFile::ReadResult read = PrivateFile::readWithReason(storageURL_, Activity::kMaximumFileBytes);
        if (read.bytes && read.bytes->size() == snapshotBytes_) snapshotDigest_ = ActivityJournal::digest(*read.bytes);
    }
    if (!fileIO_.append || snapshotDigest_.empty()) return AppendAnswer::needsSnapshot;
    if (journalBytes_ > std::max(kMinimumJournalBound, snapshotBytes_ / 2)) return AppendAnswer::needsSnapshot;
    std::string lines;
    if (journalBytes_ == 0) lines = ActivityJournal::header(snapshotDigest_);
    for (const auto& entry : oldestFirst) {
        if (!appendEncoded(lines, entry)) return AppendAnswer::needsSnapshot;  // the snapshot reports it
        lines.push_back('\n');
    }
    journalMayExist_ = true;
    if (const std::optional<Error> error = fileIO_.append(lines, journalURL_)) {
        Log::info("activity: save failed — " + Log::errorShape(*error));
        snapshotDigest_.clear();  // part of the lines may be there: the next write is a snapshot
        return AppendAnswer::failed;
    }
    journalBytes_ += lines.size();
    return AppendAnswer::appended;
}

bool ActivityPersistence::runRemove() {
    snapshotDigestPending_ = false;
    snapshotDigest_.clear();
    std::optional<Error> error;
    if (fileIO_.append) error = fileIO_.removeIfPresent(journalURL_);
    if (!error) {
        journalMayExist_ = false;
        error = fileIO_.removeIfPresent(storageURL_);
    }
    if (error) {
        Log::info("activity: clear failed — " + Log::errorShape(*error));
        return false;
    }
    return true;
}

void ActivityPersistence::enqueue(std::function<void()> job) {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(job));
    if (running_) {
        wake_.notify_one();
        return;
    }
    // The previous thread has left its loop (it cleared running_ under this lock); it only returns.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this] { loop(); });
}

void ActivityPersistence::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait_for(guard, kIdleThreadLifetime, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {  // stopping, or idle: every call made has run
                running_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace gw
