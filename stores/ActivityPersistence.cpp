#include "stores/ActivityPersistence.h"

#include <exception>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include "stores/Log.h"

namespace gw {

namespace {

using nlohmann::json;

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

std::string uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

json entryObject(const Activity::Entry& entry) {
    json object = json::object();
    object["id"] = uuidText(entry.id);
    object["date"] = entry.date.time_since_epoch().count();
    object["url"] = entry.urlString;
    object["outcome"] = std::string(Activity::storedText(entry.outcome));
    json kinds = json::array();
    for (const Signal::Kind kind : entry.signalKinds) kinds.push_back(static_cast<int>(kind));
    object["signalKinds"] = std::move(kinds);
    object["signalTexts"] = entry.signalTexts;
    if (entry.registrableDomain) object["rd"] = *entry.registrableDomain;
    if (entry.sourceApp) object["sourceApp"] = *entry.sourceApp;
    if (entry.sourceBundleID) object["sourceBundleID"] = *entry.sourceBundleID;
    if (entry.cloudCheckSummary) object["cloudCheck"] = *entry.cloudCheckSummary;
    return object;
}

}  // namespace

ActivityPersistence::ActivityPersistence(std::filesystem::path storageURL, PrivateFileIO fileIO)
    : storageURL_(std::move(storageURL)), fileIO_(std::move(fileIO)), thread_([this] { loop(); }) {}

ActivityPersistence::~ActivityPersistence() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::optional<std::string> ActivityPersistence::encoded(const std::vector<Activity::Entry>& entries) {
    try {
        json array = json::array();
        for (const auto& entry : entries) array.push_back(entryObject(entry));
        return array.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ActivityPersistence::persist(std::vector<Activity::Entry> entries, std::int64_t maximumBytes, Completion done) {
    enqueue([this, entries = std::move(entries), maximumBytes, done = std::move(done)] {
        const bool written = runPersist(entries, maximumBytes);
        if (done) done(written);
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
    const std::optional<std::string> bytes = encoded(entries);
    if (!bytes || maximumBytes < 0 || bytes->size() > static_cast<std::uint64_t>(maximumBytes)) {
        Log::info("activity: encoded history exceeded its size bound");
        return false;
    }
    if (const std::optional<Error> error = fileIO_.write(*bytes, storageURL_)) {
        Log::info("activity: save failed — " + Log::errorShape(*error));
        return false;
    }
    return true;
}

bool ActivityPersistence::runRemove() {
    if (const std::optional<Error> error = fileIO_.removeIfPresent(storageURL_)) {
        Log::info("activity: clear failed — " + Log::errorShape(*error));
        return false;
    }
    return true;
}

void ActivityPersistence::enqueue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ActivityPersistence::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and every call made has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace gw
