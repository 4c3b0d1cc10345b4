// The serial writer of the history file. Calls run one at a time on a thread of their own, in the
// order they were made; completions are called on that thread (the history posts them back to the
// main thread). Destroying the writer runs the calls already made, then ends its thread.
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

    ActivityPersistence(std::filesystem::path storageURL, PrivateFileIO fileIO);
    ~ActivityPersistence();
    ActivityPersistence(const ActivityPersistence&) = delete;
    ActivityPersistence& operator=(const ActivityPersistence&) = delete;

    // Encodes the entries and writes the file atomically; true when it was written. An encoding
    // over maximumBytes writes nothing.
    void persist(std::vector<Activity::Entry> entries, std::int64_t maximumBytes, Completion done);
    // Removes the file and its stale temporaries; true when it is gone (or was never there).
    void remove(Completion done);

    // The same, waiting for the answer (after every call made before).
    bool persistAndWait(std::vector<Activity::Entry> entries, std::int64_t maximumBytes);
    bool removeAndWait();
    // Returns once every call made before has finished.
    void waitUntilIdle();

    // The file's bytes: a compact JSON array in the entries' order. Absent when encoding fails.
    static std::optional<std::string> encoded(const std::vector<Activity::Entry>& entries);

private:
    bool runPersist(const std::vector<Activity::Entry>& entries, std::int64_t maximumBytes);
    bool runRemove();
    void enqueue(std::function<void()> job);
    void loop();

    std::filesystem::path storageURL_;
    PrivateFileIO fileIO_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace gw
