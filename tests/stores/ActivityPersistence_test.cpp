/*
 * Checks when a change to the history reaches the disk, how changes join into one write, and what
 * is left after a stop, a clear, a failure or a kill. Some tests give Activity a ScriptedIO, which
 * can hold or fail a write and keeps what was written; others use the live file operations in a
 * temporary folder. Saves report their end through the main thread's events, so a test waiting for
 * one has to spin the event loop. The last test starts this same program as a child that records
 * without end, kills it, and compares the files with those of the round before.
 */
#include "stores/ActivityPersistence.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/Activity.h"
#include "stores/Log.h"
#include "tests/stores/NoMoreDescriptors.h"

extern char** environ;

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One application for the whole run, made on first use. Its argc and argv are static because Qt
// refers to them for as long as the application lives.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "activity-persistence-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the main thread's events until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs events for the whole span whatever happens. Tests use it to show that nothing more is
// written: a late write could only start while events are being handled.
void spinFor(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default date is taken anew on each call. Tests that depend on the order of entries pass
// dates of their own.
Activity::Entry entry(const std::string& link, Activity::Date date = Activity::systemNow()) {
    Activity::Entry value;
    value.id = QUuid::createUuid();
    value.date = date;
    value.urlString = link;
    value.outcome = Activity::Outcome::openedQuietly;
    return value;
}

// File operations that count, can hold a write until released, and can fail.
class ScriptedIO {
public:
    // Both callbacks hold a pointer to this object, which must therefore outlive any history that
    // was given them.
    PrivateFileIO io() {
        return PrivateFileIO{
            [this](std::string_view bytes, const fs::path&) -> std::optional<Error> {
                std::unique_lock<std::mutex> guard(lock_);
                // Counted and announced before the wait below, so a test can see that a write has
                // begun while it is still held.
                ++started_;
                changed_.notify_all();
                // Waiting gives up the lock, so the test can go on calling the other methods while
                // the write is stuck here.
                changed_.wait(guard, [this] { return !holding_; });
                // Looked at only after the release, so a held write can still be made to fail. A
                // failed write counts as started but is not kept in writes_.
                if (failWrites_) return Error::posix(EIO);
                // Copies the bytes, since the view is only good for the length of the call.
                writes_.emplace_back(bytes);
                return std::nullopt;
            },
            [this](const fs::path&) -> std::optional<Error> {
                std::lock_guard<std::mutex> guard(lock_);
                ++removals_;
                return std::nullopt;
            }};
    }
    void hold() { std::lock_guard<std::mutex> g(lock_); holding_ = true; }
    // The flag changes under the lock and the waiters are woken after it is given up, so they do
    // not wake only to wait for it.
    void release() {
        { std::lock_guard<std::mutex> g(lock_); holding_ = false; }
        changed_.notify_all();
    }
    void failWrites(bool fail) { std::lock_guard<std::mutex> g(lock_); failWrites_ = fail; }
    bool waitForStarted(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 5s, [&] { return started_ >= count; });
    }
    // Returns a copy, which stays the same while the writing thread goes on.
    std::vector<std::string> writes() { std::lock_guard<std::mutex> g(lock_); return writes_; }
    int started() { std::lock_guard<std::mutex> g(lock_); return started_; }
    int removals() { std::lock_guard<std::mutex> g(lock_); return removals_; }

private:
    // Guards the members below: the test's thread and the writing thread both use them.
    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool failWrites_ = false;
    int started_ = 0;
    int removals_ = 0;
    std::vector<std::string> writes_;
};

// Text that is not a JSON array gives the largest size_t, which matches no expected count. A
// missing file, read as an empty string, therefore fails the check and does not pass as an empty
// history.
std::size_t arraySize(const std::string& bytes) {
    const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    return parsed.is_array() ? parsed.size() : static_cast<std::size_t>(-1);
}

class ActivityPersistenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        char pattern[] = "/tmp/gw-activity-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        file_ = folder_ / "activity.json";
        Log::resetForTesting(folder_ / "log" / "Glintwatch.log");
    }
    void TearDown() override {
        // Stopped first, because the log file is inside the folder about to be deleted.
        Log::stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Looks for the message anywhere in the last 200 lines, so whatever the log puts in front of
    // it does not matter.
    bool logged(const std::string& message) {
        for (const auto& line : Log::tail(200)) {
            if (line.find(message) != std::string::npos) return true;
        }
        return false;
    }

    fs::path folder_;
    fs::path file_;
    // A member of the fixture, so it is still there when the history local to a test is destroyed.
    ScriptedIO scripted_;
};

TEST_F(ActivityPersistenceTest, TenRecordsWithinTheDebounceGiveOneWrite) {
    Activity activity(30, true, file_, scripted_.io());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) activity.record(entry("https://www.example.com/" + std::to_string(i)));
    // The worker exists from the first record on, through the wait as well as the write.
    EXPECT_TRUE(activity.hasPersistenceWorker());
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
    // The clock was read before the first record, so a worker that ends sooner than the debounce
    // did not wait it out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, Activity::kDebounce);
    // Time for a second write to appear if the ten records had not been joined.
    spinFor(300ms);
    ASSERT_EQ(scripted_.writes().size(), 1u);
    EXPECT_EQ(arraySize(scripted_.writes()[0]), 10u);
    EXPECT_TRUE(activity.lastPersistenceSucceeded());
}

TEST_F(ActivityPersistenceTest, ARecordDuringAWriteGivesExactlyOneMore) {
    Activity activity(30, true, file_, scripted_.io());
    scripted_.hold();
    activity.record(entry("https://a.example.com/"));
    // Waits until the first write has begun with its single entry; records made earlier would
    // simply join it.
    ASSERT_TRUE(spinUntil([&] { return scripted_.started() == 1; }));
    // The first write is on the disk now; these arrive while it runs.
    activity.record(entry("https://b.example.com/"));
    activity.record(entry("https://c.example.com/"));
    const auto released = std::chrono::steady_clock::now();
    scripted_.release();
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
    // The follow-up write comes right after the first, without a new debounce.
    EXPECT_LT(std::chrono::steady_clock::now() - released, Activity::kDebounce);
    spinFor(300ms);
    const auto writes = scripted_.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(arraySize(writes[0]), 1u);
    // The follow-up carries the whole list: one entry in the first write, three in the second, not
    // just the two new ones.
    EXPECT_EQ(arraySize(writes[1]), 3u);
}

TEST_F(ActivityPersistenceTest, HistoryOffRemovesTheFile) {
    ASSERT_EQ(PrivateFile::write("[]", file_), std::nullopt);
    Activity activity(0, true, file_, PrivateFileIO::live());
    // Nothing was recorded yet: opening the history with zero days is enough to schedule the
    // removal.
    EXPECT_TRUE(activity.hasPersistenceWorker());
    activity.record(entry("https://www.example.com/"));
    // With history off a record is dropped from memory too, not only kept from the disk.
    EXPECT_TRUE(activity.entries().empty());
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_TRUE(activity.lastPersistenceSucceeded());

    // A missing file counts as removed.
    activity.scheduleWrite();
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
    EXPECT_TRUE(activity.lastPersistenceSucceeded());
}

TEST_F(ActivityPersistenceTest, AfterStopPersistenceTheFileIsNeverTouched) {
    Activity activity(30, true, file_, PrivateFileIO::live());
    activity.record(entry("https://www.example.com/"));
    // Both conditions are needed: the file shows that the write landed, the missing worker that
    // nothing is still to come.
    ASSERT_TRUE(spinUntil([&] { return fs::exists(file_) && !activity.hasPersistenceWorker(); }));
    const std::string before = contents(file_);

    activity.record(entry("https://other.example.org/"));  // pending in its wait
    bool stopped = false;
    activity.stopPersistence([&] { stopped = true; });
    // No write was running, only a wait, so the callback came before stopPersistence returned.
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(activity.hasPersistenceWorker());

    activity.record(entry("https://third.example.net/"));
    // Stopping ends only the saving; the list in memory still takes new records.
    EXPECT_EQ(activity.entries().size(), 3u);
    // Preset to the opposite, so that the false below can only come from the callback.
    bool cleared = true;
    activity.clear([&](bool answer) { cleared = answer; });
    EXPECT_FALSE(cleared);
    activity.setRetentionDays(0);
    activity.scheduleWrite();
    EXPECT_FALSE(activity.hasPersistenceWorker());
    // With nothing left that it may write, flush() reports success.
    EXPECT_TRUE(activity.flush());
    spinFor(400ms);
    // The records, the clear, the switch to zero days and the flush above must all leave the bytes
    // as they were.
    EXPECT_EQ(contents(file_), before);
}

TEST_F(ActivityPersistenceTest, StopWhileWritingLetsThatWriteFinishAndNothingAfter) {
    Activity activity(30, true, file_, scripted_.io());
    scripted_.hold();
    activity.record(entry("https://a.example.com/"));
    ASSERT_TRUE(spinUntil([&] { return scripted_.started() == 1; }));
    activity.record(entry("https://b.example.com/"));
    bool stopped = false;
    activity.stopPersistence([&] { stopped = true; });
    // The first write is still held, so the stop cannot be complete and its callback has to wait.
    EXPECT_FALSE(stopped);
    scripted_.release();
    ASSERT_TRUE(spinUntil([&] { return stopped; }));
    spinFor(300ms);
    // The second link was waiting for a follow-up write, which the stop cancels.
    EXPECT_EQ(scripted_.writes().size(), 1u);
}

TEST_F(ActivityPersistenceTest, FailedWriteIsReportedUntilTheNextSucceeds) {
    Activity activity(30, true, file_, scripted_.io());
    scripted_.failWrites(true);
    activity.record(entry("https://a.example.com/"));
    bool answer = true;
    bool answered = false;
    // Answers once the pending save has ended, and hands over whether it succeeded.
    activity.waitForPendingWrites([&](bool succeeded) { answer = succeeded; answered = true; });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_FALSE(answer);
    EXPECT_FALSE(activity.lastPersistenceSucceeded());
    EXPECT_TRUE(logged("activity: save failed — NSPOSIXErrorDomain#5 (EIO)"));
    // A failed save takes nothing away from memory, so a later write can still store the entry.
    EXPECT_EQ(activity.entries().size(), 1u);

    scripted_.failWrites(false);
    activity.record(entry("https://b.example.com/"));
    answered = false;
    // The new record started a write of its own, and its success replaces the earlier failure.
    activity.waitForPendingWrites([&](bool succeeded) { answer = succeeded; answered = true; });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_TRUE(answer);
    EXPECT_TRUE(activity.lastPersistenceSucceeded());
}

TEST_F(ActivityPersistenceTest, EncodingOverTheLimitWritesNothing) {
    // Used directly, without an Activity, so that the size limit can be chosen by the test.
    ActivityPersistence persistence(file_, PrivateFileIO::live());
    ASSERT_EQ(PrivateFile::write("[]", file_), std::nullopt);
    std::vector<Activity::Entry> entries{Activity::sanitized(entry("https://www.example.com/"), true)};
    const auto bytes = ActivityPersistence::encoded(entries);
    ASSERT_TRUE(bytes);
    // One byte less than the encoding needs: refused before the file is touched, so the old
    // content stays.
    EXPECT_FALSE(persistence.persistAndWait(entries, static_cast<std::int64_t>(bytes->size()) - 1));
    EXPECT_EQ(contents(file_), "[]");
    EXPECT_TRUE(logged("activity: encoded history exceeded its size bound"));
    // A size equal to the limit is still allowed.
    EXPECT_TRUE(persistence.persistAndWait(entries, static_cast<std::int64_t>(bytes->size())));
    EXPECT_EQ(contents(file_), *bytes);
    struct stat status {};
    ASSERT_EQ(stat(file_.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(ActivityPersistenceTest, FlushWritesThePendingChangeAtOnce) {
    Activity activity(30, true, file_, PrivateFileIO::live());
    activity.record(entry("https://www.example.com/"));
    EXPECT_TRUE(activity.hasPersistenceWorker());
    // Writes in this call without waiting for the debounce or the event loop, so the file can be
    // read straight after.
    EXPECT_TRUE(activity.flush());
    EXPECT_FALSE(activity.hasPersistenceWorker());
    EXPECT_EQ(arraySize(contents(file_)), 1u);
    spinFor(250ms);  // the cancelled wait writes nothing more
    EXPECT_EQ(arraySize(contents(file_)), 1u);
}

TEST_F(ActivityPersistenceTest, ClearCancelsThePendingWriteAndKeepsLaterRecords) {
    Activity activity(30, true, file_, PrivateFileIO::live());
    activity.record(entry("https://a.example.com/"));
    ASSERT_TRUE(spinUntil([&] { return fs::exists(file_) && !activity.hasPersistenceWorker(); }));
    activity.record(entry("https://b.example.com/"));  // pending
    std::optional<bool> answer;
    // The callback comes later through the event loop, so the next record arrives while the clear
    // is under way.
    activity.clear([&](bool deleted) { answer = deleted; });
    activity.record(entry("https://c.example.com/"));  // during the clear
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker() && fs::exists(file_); }));
    const auto stored = nlohmann::json::parse(contents(file_));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["url"], "https://example.com/");
    EXPECT_EQ(activity.entries().size(), 1u);
}

TEST_F(ActivityPersistenceTest, FailedClearRestoresTheOldEntries) {
    PrivateFileIO failingRemoval = scripted_.io();
    // Only the removal fails; writes still go to the scripted operations.
    failingRemoval.removeIfPresent = [](const fs::path&) -> std::optional<Error> { return Error::posix(EBUSY); };
    const auto now = Activity::systemNow();
    Activity activity(30, true, file_, failingRemoval);
    // Three different domains, because stored links are cut down to the domain and could not be
    // told apart otherwise.
    activity.record(entry("https://old.example.com/", now - 10s));
    activity.record(entry("https://older.example.org/", now - 20s));
    std::optional<bool> answer;
    activity.clear([&](bool deleted) { answer = deleted; });
    activity.record(entry("https://new.example.net/", now));
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    // The two old entries come back and the one recorded after the clear began stays. The list is
    // in date order again: now, ten seconds ago, twenty seconds ago.
    ASSERT_EQ(activity.entries().size(), 3u);
    EXPECT_EQ(activity.entries()[0].urlString, "https://example.net/");
    EXPECT_EQ(activity.entries()[1].urlString, "https://example.com/");
    EXPECT_EQ(activity.entries()[2].urlString, "https://example.org/");
    EXPECT_FALSE(activity.lastPersistenceSucceeded());
    EXPECT_TRUE(logged("activity: clear failed — NSPOSIXErrorDomain#16 (EBUSY)"));
}

TEST_F(ActivityPersistenceTest, AFileThatCannotBeOpenedIsLeftInPlaceAndNotOverwritten) {
    const std::string stored =
        R"([{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","date":1.0,"url":"https://example.com/","outcome":"opened-quietly","signalKinds":[],"signalTexts":[]}])";
    ASSERT_EQ(PrivateFile::write(stored, file_), std::nullopt);
    // Declared outside the block so that the history outlives the descriptor limit.
    std::unique_ptr<Activity> activity;
    {
        // While this object lives no file can be opened, so the history cannot load. The limit
        // ends with the block, which means that the later save is refused by choice and not for
        // lack of a descriptor.
        NoMoreDescriptors limit;
        activity = std::make_unique<Activity>(30, true, file_, PrivateFileIO::live());
    }
    EXPECT_TRUE(activity->entries().empty());
    activity->record(entry("https://www.example.com/"));
    // Saving now would replace the stored history, which was never read, with this single entry.
    EXPECT_FALSE(activity->flush());
    EXPECT_EQ(contents(file_), stored);
    EXPECT_TRUE(logged("activity: history could not be read; file left in place"));
}

// A child process records links as fast as it can until it is killed.
void recordForever(const fs::path& file) {
    // The child runs a plain TEST without the fixture, so it has to create the application itself.
    application();
    Activity activity(30, true, file, PrivateFileIO::live(), nullptr, 1ms);
    QTimer timer;
    int count = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        Activity::Entry value = entry("https://host" + std::to_string(count++) + ".example.com/path");
        // Twelve texts of 300 characters, 3,600 in all, make each write large enough to be worth
        // interrupting.
        value.signalTexts.assign(12, std::string(300, 'x'));
        value.sourceApp = "Mail";
        activity.record(value);
    });
    // An interval of zero fires whenever the event loop has nothing else waiting, which leaves
    // room for the history's own events in between.
    timer.start(0);
    QCoreApplication::exec();
    // Leaves without running destructors, so nothing tidies up the files on the way out.
    std::_Exit(0);
}

// What the history's files look like from outside: each file's inode, size and modification time
// (empty for a file that is not there).
std::vector<std::string> filesState(const fs::path& snapshot) {
    std::vector<std::string> state;
    // The journal has the snapshot's name with another extension: activity.json gives
    // activity.journal.
    for (const fs::path& path : {snapshot, fs::path(snapshot).replace_extension(".journal")}) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            // An empty string holds the place of a missing file, so the file's appearance later
            // changes the result.
            state.emplace_back();
            continue;
        }
        // The inode shows a file that was replaced by another of the same size; the nanoseconds
        // show quick changes in place.
        state.push_back(std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
                        std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec));
    }
    return state;
}

// Runs only inside the child started by KilledRecorderLeavesParseableFile.
TEST(ActivityKillLoop, DISABLED_RecorderChild) {
    const char* file = std::getenv("GW_ACTIVITY_RECORDER_FILE");
    // Without the variable there is no file to record into, so a run that includes disabled tests
    // skips this one and does not record forever.
    if (file == nullptr) GTEST_SKIP();
    recordForever(file);
}

TEST(ActivityKillLoop, KilledRecorderLeavesParseableFile) {
    char pattern[] = "/tmp/gw-activity-kill-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path file = folder / "activity.json";
    // Both strings have to live until the last round, as envp points into them.
    const std::string fileVariable = "GW_ACTIVITY_RECORDER_FILE=" + file.string();
    const std::string logVariable = "XDG_DATA_HOME=" + (folder / "data").string();
    // On Linux this link leads to the running program, so the child is the very same build.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ActivityKillLoop.DISABLED_RecorderChild";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    // This replaces the child's whole environment: it sees these two variables and nothing
    // inherited.
    char* envp[] = {const_cast<char*>(fileVariable.c_str()), const_cast<char*>(logVariable.c_str()), nullptr};

    int parsedFiles = 0;
    std::vector<QUuid> previous;  // what the files held after the round before, newest first
    for (int round = 0; round < 12; ++round) {
        pid_t child = 0;
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Sends the child's standard output and error to /dev/null, so its test report does not
        // mix with this one.
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        // Taken before the child starts, so even its very first write makes a difference.
        const std::vector<std::string> untouched = filesState(file);
        ASSERT_EQ(posix_spawn(&child, self.c_str(), &quiet, nullptr, argv, envp), 0);
        posix_spawn_file_actions_destroy(&quiet);
        // The kill lands a little later each round once the child writes: how long it takes to
        // start (much longer in a sanitized build, or on a busy machine) does not decide whether
        // it is killed before it wrote anything.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (filesState(file) == untouched && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Round 0 kills as soon as a change is seen and round 11 about 99 ms later, which spreads
        // the kills over different moments of writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(9 * round));
        // SIGKILL cannot be caught, so the child gets no chance to finish a write or close
        // anything.
        kill(child, SIGKILL);
        int status = 0;
        // Once this returns the child is gone, so the files no longer change while they are read.
        waitpid(child, &status, 0);
        // A skipped round is not forgotten: the count after the loop then falls short of twelve.
        if (!fs::exists(file)) continue;
        const auto bytes = PrivateFile::read(file, Activity::kMaximumFileBytes);
        ASSERT_TRUE(bytes.has_value()) << "round " << round;
        // The snapshot has to be readable by itself, whatever state the journal was left in.
        const auto contents = Activity::entriesFromFileBytes(*bytes, true, Activity::systemNow());
        ASSERT_TRUE(contents.has_value()) << "round " << round << " left an unreadable history";
        ++parsedFiles;

        // With its journal: every entry the files held before is still there, except the oldest
        // ones that newer entries pushed past the cap.
        const auto journal = PrivateFile::read(fs::path(file).replace_extension(".journal"), Activity::kMaximumFileBytes);
        // A missing journal is a normal state, for instance just after it was folded, and is
        // passed on as no journal at all.
        const auto loaded = Activity::entriesFromFiles(
            *bytes, journal ? std::optional<std::string_view>(*journal) : std::nullopt, true, Activity::systemNow());
        ASSERT_TRUE(loaded.has_value()) << "round " << round;
        std::vector<QUuid> now;
        for (const auto& value : loaded->entries) now.push_back(value.id);
        const std::set<QUuid> present(now.begin(), now.end());
        const std::set<QUuid> before(previous.begin(), previous.end());
        std::size_t added = 0;
        // Counts the entries that this round's child managed to store.
        for (const QUuid& id : now) added += before.count(id) == 0 ? 1 : 0;
        std::size_t lost = 0;
        for (std::size_t i = 0; i < previous.size(); ++i) {
            if (present.count(previous[i]) != 0) continue;
            ++lost;
            // The older list is newest first, so its oldest entries are at the end. With 100
            // before and 3 added, only places 97 to 99 may be missing. The min keeps the unsigned
            // subtraction from wrapping when more were added than there were before.
            EXPECT_GE(i, previous.size() - std::min(previous.size(), added))
                << "round " << round << " lost an entry that was not among the oldest";
        }
        // Each new entry can push out at most one old one.
        EXPECT_LE(lost, added) << "round " << round;
        // At the cap the count stays level and below it the count grows, so fewer entries than
        // before means something was lost.
        if (now.size() < previous.size()) ADD_FAILURE() << "round " << round << " has fewer entries than before";
        previous = std::move(now);
    }
    EXPECT_EQ(parsedFiles, 12) << "every round leaves files";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace gw
