// The serial writer of the history's files. Calls run one at a time on a thread of their own, in
// the order they were made; completions are called on that thread (the history posts them back to
// the main thread). The thread starts with a call and ends once it has been idle for a few
// seconds. Destroying the writer runs the calls already made, then ends its thread.
//
// The history is kept as a snapshot, activity.json (the whole list, newest first, written
// atomically), and a journal beside it (ActivityJournal) to which new entries are appended. A
// click therefore writes one line; the snapshot is written again when the history changes
// otherwise (a removal, a sweep, a clear), when the journal has grown past half the snapshot (at
// least 64 KiB), or when the journal's state is not known (the first write after a start without a
// clean journal, or after a failed append). A snapshot written removes the journal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stores/Activity.h"
#include "stores/PrivateFile.h"

namespace gw {

class ActivityPersistence {
public:
    using Completion = std::function<void(bool)>;
    enum class AppendAnswer { appended, failed, needsSnapshot };

    static constexpr std::uint64_t kMinimumJournalBound = 64 * 1024;

    ActivityPersistence(std::filesystem::path storageURL, PrivateFileIO fileIO);
    ~ActivityPersistence();
    ActivityPersistence(const ActivityPersistence&) = delete;
    ActivityPersistence& operator=(const ActivityPersistence&) = delete;

    // The files as the history loaded them: the snapshot's digest and size, and the length of its
    // intact journal (0 when there is none). Appends may then extend that journal.
    void adopt(std::string snapshotDigest, std::uint64_t snapshotBytes, std::uint64_t journalBytes);
    // The same for a snapshot without a journal: its digest is first needed by the first append,
    // which reads the snapshot again and has it computed then, not while the application starts.
    void adoptSnapshot(std::uint64_t snapshotBytes);

    // Encodes the entries and writes the snapshot atomically, then removes the journal; true when
    // the snapshot was written. An encoding over maximumBytes writes nothing.
    void persist(std::vector<Activity::Entry> entries, std::int64_t maximumBytes, Completion done);
    // Appends entries (oldest first) to the journal. needsSnapshot (nothing written) when the
    // journal cannot take them: no known snapshot, no append operation, or the journal is due for
    // compaction.
    void append(std::vector<Activity::Entry> oldestFirst, std::function<void(AppendAnswer)> done);
    // Removes the journal and the snapshot with their stale temporaries; true when both are gone
    // (or were never there).
    void remove(Completion done);

    // The same, waiting for the answer (after every call made before).
    bool persistAndWait(std::vector<Activity::Entry> entries, std::int64_t maximumBytes);
    bool removeAndWait();
    // Returns once every call made before has finished.
    void waitUntilIdle();

    // The snapshot's bytes: a compact JSON array in the entries' order. Absent when encoding fails.
    static std::optional<std::string> encoded(const std::vector<Activity::Entry>& entries);
    // Appends one entry as a compact JSON object (the snapshot's member form). False when a text
    // cannot be encoded (it is not UTF-8); out then holds part of the object.
    static bool appendEncoded(std::string& out, const Activity::Entry& entry);

private:
    bool runPersist(const std::vector<Activity::Entry>& entries, std::int64_t maximumBytes);
    AppendAnswer runAppend(const std::vector<Activity::Entry>& oldestFirst);
    bool runRemove();
    void enqueue(std::function<void()> job);
    void loop();

    std::filesystem::path storageURL_;
    std::filesystem::path journalURL_;
    PrivateFileIO fileIO_;

    // Known to the writer's thread only: the snapshot on disk (its digest, empty while unknown) and
    // the journal that follows it.
    std::string snapshotDigest_;
    bool snapshotDigestPending_ = false;  // adopted without its digest (adoptSnapshot)
    std::uint64_t snapshotBytes_ = 0;
    std::uint64_t journalBytes_ = 0;
    bool journalMayExist_ = true;  // false once this writer removed it

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace gw
