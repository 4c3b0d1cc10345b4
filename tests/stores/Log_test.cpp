#include "stores/Log.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppPaths.h"
#include "stores/LockedBox.h"
#include "stores/PrivateFile.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRotateLimit = 2097152;
const char* const kNoLog = "(no log file yet)";

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

unsigned mode(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool isValidUTF8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

const std::regex kLineShape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} .*$)");

// Lines logged as "w<writer> <i>" by `writers` threads, `perWriter` each: all there, whole, and in
// each writer's order.
void expectEachWritersLinesInOrder(const std::vector<std::string>& lines, int writers, int perWriter) {
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * perWriter));
    std::map<int, int> next;
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, kLineShape)) << line;
        const int t = std::stoi(line.substr(21));
        const int i = std::stoi(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(i, next[t]++) << line;
    }
}

// Each test logs into its own folder; the log is stopped afterwards.
class PrivateLog : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-log-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folder_ = root_ / "Glintwatch";
        file_ = folder_ / "Glintwatch.log";
        Log::resetForTesting(file_);
    }
    void TearDown() override {
        Log::stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string text() const { return contents(file_); }

    fs::path root_, folder_, file_;
};

TEST_F(PrivateLog, WritesDatedLinesInOrderAndTailSeesThem) {
    Log::info("launch: started");
    Log::info("settings: corrupt file quarantined");
    const auto lines = Log::tail(10);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], kLineShape)) << lines[0];
    EXPECT_EQ(lines[0].substr(19), " launch: started");
    EXPECT_EQ(lines[1].substr(19), " settings: corrupt file quarantined");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(mode(folder_), 0700u);
    EXPECT_EQ(mode(file_), 0600u);
}

TEST_F(PrivateLog, ExistingWiderModesAreTightened) {
    fs::create_directories(folder_);
    put(file_, "2026-01-01 00:00:00 old\n");
    chmod(folder_.c_str(), 0755);
    chmod(file_.c_str(), 0644);
    Log::info("x");
    Log::tail(1);
    EXPECT_EQ(mode(folder_), 0700u);
    EXPECT_EQ(mode(file_), 0600u);
    EXPECT_EQ(splitLines(text()).size(), 2u);
}

TEST_F(PrivateLog, FreshDataHomeGetsPrivateModes) {
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    const fs::path file = AppPaths::applicationSupport() / "Glintwatch.log";
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");

    Log::resetForTesting(file);
    Log::info("launch: started");
    Log::tail(1);
    EXPECT_EQ(file, root_ / "data" / "Glintwatch" / "Glintwatch.log");
    EXPECT_EQ(mode(file.parent_path()), 0700u);
    EXPECT_EQ(mode(file), 0600u);
}

TEST_F(PrivateLog, ControlAndFormatCharactersBecomeSpaces) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"a\nb", "a b"},
        {"a\tb\rc", "a b c"},
        {"a\u202Eb", "a b"},             // right-to-left override (Cf)
        {"a\u200Bb\u2066c", "a b c"},    // zero-width space, isolate (Cf)
        {std::string("a\0b", 3), "a b"}, // NUL (Cc)
        {"a\u0085b", "a b"},             // NEL (Cc)
        {"caf\u00E9 \u65E5\u672C", "caf\u00E9 \u65E5\u672C"},
        {"bad \xFF\xC3", "bad \uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Log::sanitize(c.in), c.out) << c.in;

    Log::info("one\ntwo\tthree\u202Efour");
    const auto lines = Log::tail(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "one two three four");
}

TEST_F(PrivateLog, LongMessagesAreCutWithinTheLimit) {
    const std::string ellipsis = "\u2026";
    struct Case {
        std::string in;
        std::size_t expectedSize;
    };
    const std::vector<Case> cases = {
        {std::string(4096, 'a'), 4096},                      // kept whole
        {std::string(4097, 'a'), 4096},                      // 4,093 bytes and the ellipsis
        {std::string(5000, 'a'), 4096},
        {std::string(4092, 'a') + "\u20AC\u20AC", 4095},     // byte 4,093 inside a 3-byte character
        {std::string(4090, 'a') + "\U0001F600\U0001F600", 4093},  // inside a 4-byte character
        {std::string(4091, 'a') + "\U0001F600\U0001F600", 4094},
        {std::string(4092, 'a') + "\u00E9\u00E9\u00E9", 4095},  // inside a 2-byte character
    };
    for (const auto& c : cases) {
        const std::string out = Log::sanitize(c.in);
        EXPECT_LE(out.size(), 4096u);
        EXPECT_EQ(out.size(), c.expectedSize) << c.in.size();
        EXPECT_TRUE(isValidUTF8(out));
        if (c.in.size() > 4096) {
            EXPECT_EQ(out.substr(out.size() - 3), ellipsis);
            EXPECT_EQ(c.in.compare(0, out.size() - 3, out, 0, out.size() - 3), 0);
        }
    }
    // Ill-formed bytes grow by repair; the result still stays within the limit.
    const std::string repaired = Log::sanitize(std::string(5000, '\xFF'));
    EXPECT_LE(repaired.size(), 4096u);
    EXPECT_TRUE(isValidUTF8(repaired));

    Log::info(std::string(10000, 'z'));
    const auto lines = Log::tail(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 20u + 4096u);
}

TEST_F(PrivateLog, TailBounds) {
    fs::create_directories(folder_);
    std::string seeded;
    for (int i = 0; i < 1500; ++i) seeded += "2026-01-01 00:00:00 line " + std::to_string(i) + "\n";
    put(file_, seeded);

    EXPECT_TRUE(Log::tail(0).empty());
    EXPECT_TRUE(Log::tail(-5).empty());
    EXPECT_EQ(Log::tail(5000).size(), 1000u);
    const auto sixty = Log::tail(60);
    ASSERT_EQ(sixty.size(), 60u);
    EXPECT_EQ(sixty.front(), "2026-01-01 00:00:00 line 1441");
    EXPECT_EQ(sixty[58], "2026-01-01 00:00:00 line 1499");
    EXPECT_EQ(sixty.back(), "");

    put(file_, "no final feed");
    EXPECT_EQ(Log::tail(3), std::vector<std::string>{"no final feed"});
    put(file_, "bad \xFF utf8\n");
    EXPECT_EQ(Log::tail(3), std::vector<std::string>{kNoLog});
    fs::remove(file_);
    EXPECT_EQ(Log::tail(3), std::vector<std::string>{kNoLog});
}

TEST_F(PrivateLog, RotatesAboveTheLimitToOneGeneration) {
    fs::create_directories(folder_);
    const std::string line = "2026-01-01 00:00:00 filler " + std::string(996, 'f') + "\n";  // 1,024 bytes
    ASSERT_EQ(line.size(), 1024u);
    std::string full;
    for (std::size_t i = 0; i < kRotateLimit / line.size(); ++i) full += line;
    ASSERT_EQ(full.size(), kRotateLimit);
    put(file_, full);
    put(folder_ / "Glintwatch.log.1", "older generation\n");

    Log::info("at the limit");  // exactly 2,097,152 bytes: not rotated yet
    Log::tail(1);
    EXPECT_GT(fs::file_size(file_), kRotateLimit);
    EXPECT_EQ(contents(folder_ / "Glintwatch.log.1"), "older generation\n");

    Log::info("after rotation");
    const auto lines = Log::tail(5);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "after rotation");
    const std::string rotated = contents(folder_ / "Glintwatch.log.1");
    EXPECT_EQ(rotated.size(), kRotateLimit + 20 + 13);
    EXPECT_EQ(rotated.substr(rotated.size() - 13), "at the limit\n");

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Glintwatch.log", "Glintwatch.log.1"}));
    EXPECT_EQ(mode(folder_ / "Glintwatch.log.1"), 0600u);
}

TEST_F(PrivateLog, LinkOrFolderAtRotatedNameBlocksRotation) {
    for (bool link : {true, false}) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const fs::path outside = root_ / "outside";
        put(outside, "precious");
        if (link) fs::create_symlink(outside, folder_ / "Glintwatch.log.1");
        else fs::create_directory(folder_ / "Glintwatch.log.1");
        put(file_, std::string(kRotateLimit + 1, 'x'));

        Log::info("grows");
        Log::tail(1);
        EXPECT_EQ(fs::file_size(file_), kRotateLimit + 1 + 26);
        EXPECT_EQ(contents(outside), "precious");
        EXPECT_EQ(link, fs::is_symlink(folder_ / "Glintwatch.log.1"));

        // Past the tail's read limit the tail gives up rather than read an unbounded file.
        put(file_, std::string(2105345, 'x'));
        EXPECT_EQ(Log::tail(1), std::vector<std::string>{kNoLog});
    }
}

TEST_F(PrivateLog, LinkAtLogFileIsNeverWrittenThrough) {
    fs::create_directories(folder_);
    const fs::path outside = root_ / "outside";
    put(outside, "precious\n");
    fs::create_symlink(outside, file_);
    Log::info("must not land");
    EXPECT_EQ(Log::tail(5), std::vector<std::string>{kNoLog});
    EXPECT_EQ(contents(outside), "precious\n");
    EXPECT_TRUE(fs::is_symlink(file_));

    // A link to a big file is not rotated either.
    put(outside, std::string(kRotateLimit + 10, 'p'));
    Log::info("must not rotate");
    Log::tail(1);
    EXPECT_FALSE(fs::exists(folder_ / "Glintwatch.log.1"));
    EXPECT_EQ(fs::file_size(outside), kRotateLimit + 10);
}

TEST_F(PrivateLog, LinkedFolderIsRefused) {
    fs::create_directories(root_ / "real");
    fs::create_directory_symlink(root_ / "real", folder_);
    Log::info("must not land");
    EXPECT_EQ(Log::tail(5), std::vector<std::string>{kNoLog});
    EXPECT_TRUE(fs::is_empty(root_ / "real"));
}

TEST_F(PrivateLog, StopDropsLaterLines) {
    Log::info("before");
    Log::tail(1);
    Log::stop();
    const std::string afterStop = text();
    EXPECT_NE(afterStop.find("before"), std::string::npos);
    Log::info("after");
    Log::stop();
    EXPECT_EQ(text(), afterStop);
}

TEST_F(PrivateLog, AHoldWritesEarlierLinesFirstAndLaterOnesAfterIt) {
    Log::info("before the hold");
    {
        Log::HoldForTesting hold;
        EXPECT_NE(text().find("before the hold"), std::string::npos);
        Log::info("during the hold");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(text().find("during the hold"), std::string::npos);
    }
    const auto lines = Log::tail(10);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(19), " before the hold");
    EXPECT_EQ(lines[1].substr(19), " during the hold");
}

TEST(PrivateLogShape, ErrorShapeIsDomainAndCode) {
    EXPECT_EQ(Log::errorShape(Error::posix(ENOENT)), "NSPOSIXErrorDomain#2 (ENOENT)");
    EXPECT_EQ(Log::errorShape(Error::file(Error::fileWriteNoPermission)), "NSCocoaErrorDomain#513");
    EXPECT_EQ(Log::errorShape(Error{"SomeDomain", -1009}), "SomeDomain#-1009");
}

// Many threads log while another reads the tail; every line arrives whole and in each thread's order.
TEST_F(PrivateLog, ConcurrentWritersKeepLinesWholeAndOrdered) {
    constexpr int threads = 6;
    constexpr int perThread = 300;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading.load()) {
            for (const auto& line : Log::tail(20)) {
                if (!line.empty() && line != kNoLog) {
                    EXPECT_TRUE(std::regex_match(line, kLineShape)) << line;
                }
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) Log::info("w" + std::to_string(t) + " " + std::to_string(i));
        });
    }
    for (auto& w : writers) w.join();
    Log::tail(1);
    reading = false;
    reader.join();

    expectEachWritersLinesInOrder(splitLines(text()), threads, perThread);
}

// The worker ends once its queue is empty (no linger here) and the next line starts another; a
// worker told to wait for lines takes them itself until told to end.
TEST_F(PrivateLog, AnIdleWorkerEndsAndTheNextLineStartsAnother) {
    Log::setWorkerLingerForTesting(std::chrono::milliseconds::zero());
    Log::waitUntilWorkerEndedForTesting();
    const int before = Log::workersStartedForTesting();
    Log::info("first");
    Log::waitUntilWorkerEndedForTesting();
    EXPECT_EQ(Log::workersStartedForTesting(), before + 1);
    EXPECT_NE(text().find(" first\n"), std::string::npos);

    Log::info("second");
    Log::waitUntilWorkerEndedForTesting();
    EXPECT_EQ(Log::workersStartedForTesting(), before + 2);
    const auto lines = splitLines(text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(19), " first");
    EXPECT_EQ(lines[1].substr(19), " second");

    Log::setWorkerLingerForTesting(std::chrono::milliseconds::max());
    Log::info("third");
    Log::tail(1);
    Log::info("fourth");
    Log::tail(1);
    EXPECT_EQ(Log::workersStartedForTesting(), before + 3) << "the waiting worker took every later line";
    Log::setWorkerLingerForTesting(std::chrono::milliseconds::zero());
    Log::waitUntilWorkerEndedForTesting();
    EXPECT_EQ(splitLines(text()).size(), 4u);
    Log::setWorkerLingerForTesting(std::chrono::seconds(2));
}

// Writers that keep letting the queue run empty: workers end and start between their lines, and
// still every line arrives whole, once, and in each writer's order.
TEST_F(PrivateLog, WorkersComingAndGoingLoseNoLine) {
    Log::setWorkerLingerForTesting(std::chrono::milliseconds::zero());
    const int before = Log::workersStartedForTesting();
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                Log::info("w" + std::to_string(t) + " " + std::to_string(i));
                if (i % 7 == 0) Log::waitUntilWorkerEndedForTesting();
            }
        });
    }
    for (auto& w : writers) w.join();
    Log::tail(1);
    Log::setWorkerLingerForTesting(std::chrono::seconds(2));
    EXPECT_GT(Log::workersStartedForTesting(), before + 1);

    expectEachWritersLinesInOrder(splitLines(text()), threads, perThread);
}

TEST(PrivateLogBox, LockedBoxSerialisesUpdates) {
    LockedBox<long> box(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&box] {
            for (int i = 0; i < 10000; ++i) box.withLock([](long& value) { ++value; });
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(box.withLock([](long& value) { return value; }), 40000);
}

// Run in a child process: queue many lines and exit at once.
TEST(PrivateLogExit, DISABLED_ChildQueuesAndExits) {
    const char* file = std::getenv("GW_LOG_EXIT_CHILD_FILE");
    if (file == nullptr) GTEST_SKIP();
    Log::resetForTesting(file);
    // The writer writes nothing while held, so every line below is still queued at exit however
    // fast the machine; exit must not wait for them (the hold is never released).
    const Log::HoldForTesting hold;
    for (int i = 0; i < 50000; ++i) Log::info("queued " + std::to_string(i));
    std::exit(0);
}

TEST_F(PrivateLog, QueuedLinesDoNotHoldUpExit) {
    // Everything the child needs is prepared before fork: the log thread runs in this process.
    std::string variable = "GW_LOG_EXIT_CHILD_FILE=" + file_.string();
    char* const environment[] = {variable.data(), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execle("/proc/self/exe", "log-exit-child", "--gtest_also_run_disabled_tests",
               "--gtest_filter=PrivateLogExit.DISABLED_ChildQueuesAndExits", static_cast<char*>(nullptr),
               environment);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child did not wait for its queue: most lines were still queued when it exited.
    EXPECT_LT(splitLines(text()).size(), 50000u);
}

}  // namespace
}  // namespace gw
