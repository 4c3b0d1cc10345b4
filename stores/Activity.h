// The private, optional history of checked links (activity.json). It lives on the main thread:
// every outcome becomes one redacted, bounded entry at the front, and every change is written back
// by a debounced worker and the serial writer ActivityPersistence. New entries are handed over
// alone and appended to the history's journal; any other change hands over a copy of the whole
// list, which is written as a new snapshot. With a retention of 0 days history is off: nothing is
// recorded and the next write removes the files.
#pragma once

#include <QUuid>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Signal.h"
#include "stores/PrivateFile.h"

class QObject;
class QTimer;

namespace gw {

class ActivityPersistence;

class Activity {
public:
    // Seconds since 1970 with fraction, as the file keeps them.
    using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;
    using Clock = std::function<Date()>;

    enum class Outcome {
        openedQuietly,
        heldWentBack,
        heldOpenedAnyway,
        heldTrusted,
        passedThrough,
        cloudChecked,
        handoffFailed,
    };
    // "opened-quietly", "held-went-back", "held-opened-anyway", "held-trusted", "passed-through",
    // "cloud-checked", "handoff-failed".
    static std::string_view storedText(Outcome outcome);
    // Exact, case-sensitive match with one of the seven stored texts.
    static std::optional<Outcome> outcomeFromStoredText(std::string_view text);

    struct Entry {
        QUuid id;
        Date date;
        std::string urlString;                         // redacted: scheme and registrable domain
        std::optional<std::string> registrableDomain;  // of the redacted link
        Outcome outcome = Outcome::openedQuietly;
        std::vector<Signal::Kind> signalKinds;
        std::vector<std::string> signalTexts;
        std::optional<std::string> sourceApp;
        std::optional<std::string> sourceBundleID;
        std::optional<std::string> cloudCheckSummary;

        bool operator==(const Entry&) const = default;
    };

    // Bounds. Characters are grapheme clusters. Besides its characters every text is bounded in the
    // bytes it takes in the file (its JSON string form), so that a full history always fits the
    // file's size limit: the signal texts of one entry share kSignalTextsFileBytes.
    static constexpr std::size_t kMaximumEntries = 5000;
    static constexpr std::int64_t kMaximumFileBytes = 33554432;
    static constexpr std::size_t kMaximumSignals = 12;
    static constexpr int kSignalTextCharacters = 1000;
    static constexpr int kSourceAppCharacters = 120;
    static constexpr int kSourceBundleIDCharacters = 200;
    static constexpr int kCloudCheckCharacters = 1000;
    static constexpr std::size_t kSignalTextsFileBytes = 4000;
    static constexpr std::size_t kSourceAppFileBytes = 480;
    static constexpr std::size_t kSourceBundleIDFileBytes = 400;
    static constexpr std::size_t kCloudCheckFileBytes = 1000;
    static constexpr std::chrono::milliseconds kDebounce{150};

    // Loads (with history on) or schedules the file's removal (history off). retentionDays is
    // clamped to 0...365. Needs a Qt event loop on the calling (main) thread for its writes.
    Activity(std::int64_t retentionDays, bool storesSourceApplication, std::filesystem::path storageURL,
             PrivateFileIO fileIO, Clock now = systemNow, std::chrono::milliseconds debounce = kDebounce);
    ~Activity();
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    // <Application Support>/activity.json
    static std::filesystem::path url();
    static Date systemNow();

    const std::vector<Entry>& entries() const { return entries_; }
    std::int64_t retentionDays() const { return retentionDays_; }
    // Clamps to 0...365. The caller then sweeps and schedules a write.
    void setRetentionDays(std::int64_t days);
    bool storesSourceApplication() const { return storesSourceApplication_; }

    void record(const Entry& entry);
    void remove(const QUuid& id);
    // Deletes the file; done(true) when it was deleted. A failed deletion restores the old entries.
    void clear(std::function<void(bool)> done);
    void setSourceApplicationStorage(bool enabled);
    // Drops entries outside the retention window (now - days ... now + 1 day). Schedules nothing.
    void sweep();
    // Whether a sweep at `now` that keeps `retentionDays` days removes an entry dated `date`: every
    // entry when the history is off, else those older than the period or dated more than a day ahead.
    static bool sweepRemoves(Date date, std::int64_t retentionDays, Date now);
    // Entries of today (local calendar, system clock): all but passed-through, and passed-through.
    int checkedToday() const;
    int passedThroughToday() const;

    bool lastPersistenceSucceeded() const { return lastPersistenceSucceeded_; }
    // Marks the history dirty (to be written as a whole) and starts the debounced worker when needed.
    void scheduleWrite();
    // Ends persistence for good: a waiting worker ends unwritten, a running write completes.
    void stopPersistence(std::function<void()> done);
    // Starts a pending write and calls done with lastPersistenceSucceeded once no worker is left.
    void waitForPendingWrites(std::function<void(bool)> done);
    // For quitting: writes a pending change now and returns once the writer is idle. Blocks.
    bool flush();
    bool hasPersistenceWorker() const { return worker_ != WorkerState::none; }

    // The redaction and bounds every stored entry passes.
    static Entry sanitized(const Entry& entry, bool storesSourceApplication);
    // The link text an entry keeps: the redacted form of text, "[web link]" kept as it is.
    static std::string storedLinkText(std::string_view text);
    // A text with line feeds made spaces, cut to `characters` and to `fileBytes` of its JSON form.
    static std::string boundedText(std::string_view text, int characters, std::size_t fileBytes);

    // The file's bytes read as history: the repaired entries, newest first, and whether the file
    // must be rewritten. Absent when the bytes are not a JSON array of objects.
    struct FileContents {
        std::vector<Entry> entries;
        bool needsRewrite = false;
        std::string snapshotDigest;  // ActivityJournal::digest of the snapshot, when a journal was read
    };
    static std::optional<FileContents> entriesFromFileBytes(std::string_view bytes, bool storesSourceApplication,
                                                            Date now);
    // The snapshot's bytes with the journal's (ActivityJournal) replayed in front of them. Absent
    // when the snapshot is not a JSON array of objects; a journal that is cut short or follows
    // another snapshot asks for a rewrite.
    static std::optional<FileContents> entriesFromFiles(std::string_view snapshot,
                                                        std::optional<std::string_view> journal,
                                                        bool storesSourceApplication, Date now);

private:
    enum class WorkerState { none, waiting, writing };
    // More new entries than this at once are written as a snapshot.
    static constexpr std::size_t kMaximumAppendBatch = 512;

    // Reads the snapshot and its journal; true when they must be rewritten.
    bool load();
    // The journal's part of load(): its bytes when it is there and readable as content.
    std::optional<std::string> loadJournal(const std::filesystem::path& journal, bool& rewrite);
    void markDirty();
    void writeSnapshot();
    void startPersistenceWorkerIfNeeded();
    void continueWorker();
    void stepFinished(bool succeeded);
    void endWorker();
    void cancelWorker(std::function<void()> then);
    void finishClear(bool deleted, std::vector<Entry> old, const std::function<void(bool)>& done);
    void waitForWorkers(std::function<void(bool)> done);
    // Runs action on the main thread later (from any thread) while this history exists.
    void post(std::function<void()> action);

    std::vector<Entry> entries_;
    std::int64_t retentionDays_ = 0;
    bool storesSourceApplication_ = true;
    std::filesystem::path storageURL_;
    PrivateFileIO fileIO_;
    Clock now_;
    std::chrono::milliseconds debounce_;

    WorkerState worker_ = WorkerState::none;
    bool cancelRequested_ = false;
    bool runAnswer_ = true;
    std::vector<std::function<void(bool)>> workerWaiters_;
    bool persistenceDirty_ = false;
    // Entries at the front recorded since the last hand-over (appended to the journal when nothing
    // else changed), and whether the whole list must be written instead.
    std::size_t pendingRecords_ = 0;
    bool needsSnapshot_ = true;
    bool acceptsPersistence_ = true;
    bool clearInProgress_ = false;
    bool lastPersistenceSucceeded_ = true;
    // The file could not be read for a reason other than its content: it is kept as it is, and
    // the list in memory (which lacks its entries) is never written over it.
    bool keepsUnreadFile_ = false;
    bool loggedKeptFile_ = false;

    std::unique_ptr<QObject> context_;  // receives work posted back to the main thread
    std::unique_ptr<QTimer> debounceTimer_;
    std::unique_ptr<ActivityPersistence> persistence_;
};

}  // namespace gw
