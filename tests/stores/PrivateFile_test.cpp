#include "stores/PrivateFile.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppPaths.h"
#include "stores/UUID.h"

namespace gw {

void PrintTo(const Error& error, std::ostream* os) { *os << error.domain << "#" << error.code; }

namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "gw-private-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void put(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mode as `stat -c %a` prints it.
std::string statMode(const fs::path& path) {
    const std::string command = "stat -c %a '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "?";
    char buffer[32] = {};
    const bool ok = fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    std::string text = ok ? buffer : "?";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> temporariesOf(const fs::path& folder, const std::string& name) {
    std::vector<std::string> found;
    const std::string prefix = "." + name + ".write-";
    for (const auto& entry : entries(folder)) {
        if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
    }
    return found;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PrivateFileWrite, FreshDataHomeGetsPrivateModes) {
    TempFolder temp;
    ScopedEnv data("XDG_DATA_HOME", (temp.path() / "data").string());
    const fs::path folder = AppPaths::applicationSupport();
    ASSERT_EQ(folder, temp.path() / "data" / "Glintwatch");

    const fs::path file = folder / "settings.json";
    EXPECT_EQ(PrivateFile::write("{}", file), std::nullopt);
    EXPECT_EQ(contents(file), "{}");
    EXPECT_EQ(statMode(folder), "700");
    EXPECT_EQ(statMode(temp.path() / "data"), "700");  // created levels are private too
    EXPECT_EQ(statMode(file), "600");
}

TEST(PrivateFileWrite, WiderModesAreTightenedOnReplace) {
    TempFolder temp;
    const fs::path folder = temp.path() / "Glintwatch";
    fs::create_directory(folder);
    put(folder / "settings.json", "old");
    chmod(folder.c_str(), 0755);
    chmod((folder / "settings.json").c_str(), 0666);

    EXPECT_EQ(PrivateFile::write("new", folder / "settings.json"), std::nullopt);
    EXPECT_EQ(contents(folder / "settings.json"), "new");
    EXPECT_EQ(statMode(folder), "700");
    EXPECT_EQ(statMode(folder / "settings.json"), "600");
    EXPECT_EQ(entries(folder), std::set<std::string>{"settings.json"});
}

TEST(PrivateFileWrite, LinkAtTargetIsReplacedNotWrittenThrough) {
    TempFolder temp;
    put(temp.path() / "outside", "precious");
    fs::create_directory(temp.path() / "store");
    fs::create_symlink(temp.path() / "outside", temp.path() / "store" / "activity.json");

    EXPECT_EQ(PrivateFile::write("[]", temp.path() / "store" / "activity.json"), std::nullopt);
    EXPECT_EQ(contents(temp.path() / "outside"), "precious");
    EXPECT_FALSE(fs::is_symlink(temp.path() / "store" / "activity.json"));
    EXPECT_EQ(contents(temp.path() / "store" / "activity.json"), "[]");
}

TEST(PrivateFileWrite, LinkedFolderIsRefused) {
    TempFolder temp;
    fs::create_directory(temp.path() / "real");
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "linked");

    EXPECT_EQ(PrivateFile::write("x", temp.path() / "linked" / "settings.json"),
              Error::file(Error::fileWriteNoPermission));
    EXPECT_TRUE(entries(temp.path() / "real").empty());
    EXPECT_EQ(PrivateFile::removeTemporaryFiles(temp.path() / "linked" / "settings.json"),
              Error::file(Error::fileReadNoPermission));
}

// Read and write agree: a folder that is a link is neither written to nor read from.
TEST(PrivateFileRead, LinkedFolderIsNotRead) {
    TempFolder temp;
    fs::create_directory(temp.path() / "real");
    put(temp.path() / "real" / "settings.json", R"({"paused": true})");
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "linked");
    const auto read = PrivateFile::readWithReason(temp.path() / "linked" / "settings.json", 1024);
    EXPECT_FALSE(read.bytes);
    EXPECT_EQ(read.failure, PrivateFile::ReadFailure::ioError);
    EXPECT_TRUE(PrivateFile::read(temp.path() / "real" / "settings.json", 1024));
}

TEST(PrivateFileWrite, BadNamesAreRefused) {
    TempFolder temp;
    for (const char* name : {".", ".."}) {
        EXPECT_EQ(PrivateFile::write("x", temp.path() / name), Error::file(Error::fileWriteInvalidFileName)) << name;
    }
}

TEST(PrivateFileTemporaries, StaleWriteTemporariesAreRemovedOthersKept) {
    TempFolder temp;
    const fs::path folder = temp.path();
    const std::string stale1 = ".settings.json.write-" + upperCaseUUID();
    const std::string stale2 = ".settings.json.write-anything";
    const std::set<std::string> kept = {".settings.json.export-" + upperCaseUUID(),
                                        ".activity.json.write-" + upperCaseUUID(), "settings.json.write-X",
                                        ".Settings.json.write-X"};
    auto seed = [&] {
        put(folder / stale1, "half");
        put(folder / stale2, "half");
        for (const auto& name : kept) put(folder / name, "keep");
    };

    seed();
    EXPECT_EQ(PrivateFile::write("{}", folder / "settings.json"), std::nullopt);
    auto expected = kept;
    expected.insert("settings.json");
    EXPECT_EQ(entries(folder), expected);

    seed();
    EXPECT_EQ(PrivateFile::removeIfPresent(folder / "settings.json"), std::nullopt);
    EXPECT_EQ(entries(folder), kept);

    // Removing a missing file succeeds and still clears the temporaries.
    seed();
    EXPECT_EQ(PrivateFile::removeIfPresent(folder / "settings.json"), std::nullopt);
    EXPECT_EQ(entries(folder), kept);

    seed();
    EXPECT_EQ(PrivateFile::removeTemporaryFiles(folder / "settings.json"), std::nullopt);
    EXPECT_EQ(entries(folder), kept);

    // A missing folder has nothing to clean.
    EXPECT_EQ(PrivateFile::removeTemporaryFiles(folder / "missing" / "settings.json"), std::nullopt);
    EXPECT_EQ(PrivateFile::removeIfPresent(folder / "missing" / "settings.json"), std::nullopt);
}

TEST(PrivateFileRemove, LinkIsRemovedItselfNeverItsTarget) {
    TempFolder temp;
    put(temp.path() / "outside", "precious");
    fs::create_directory(temp.path() / "store");
    fs::create_symlink(temp.path() / "outside", temp.path() / "store" / "trusted-domains.json");
    EXPECT_EQ(PrivateFile::removeIfPresent(temp.path() / "store" / "trusted-domains.json"), std::nullopt);
    EXPECT_TRUE(entries(temp.path() / "store").empty());
    EXPECT_EQ(contents(temp.path() / "outside"), "precious");
}

TEST(PrivateFileRead, BoundsLinksAndIrregularFiles) {
    TempFolder temp;
    const fs::path file = temp.path() / "history.json";
    put(file, "0123456789");
    put(temp.path() / "empty", "");
    fs::create_symlink(file, temp.path() / "link");
    fs::create_directory(temp.path() / "folder");
    ASSERT_EQ(mkfifo((temp.path() / "fifo").c_str(), 0600), 0);

    using F = PrivateFile::ReadFailure;
    struct Case {
        fs::path path;
        std::int64_t limit;
        std::optional<std::string> bytes;
        F failure;
    };
    const std::vector<Case> cases = {
        {file, 10, "0123456789", F::none},
        {file, 1 << 20, "0123456789", F::none},
        {file, 9, std::nullopt, F::tooLarge},
        {file, -1, std::nullopt, F::ioError},
        {temp.path() / "empty", 0, "", F::none},
        {temp.path() / "link", 100, std::nullopt, F::notRegularFile},
        {temp.path() / "folder", 100, std::nullopt, F::notRegularFile},
        {temp.path() / "fifo", 100, std::nullopt, F::notRegularFile},  // never blocks
        {temp.path() / "missing", 100, std::nullopt, F::missing},
        {file / "below", 100, std::nullopt, F::missing},
    };
    for (const auto& c : cases) {
        const auto result = PrivateFile::readWithReason(c.path, c.limit);
        EXPECT_EQ(result.bytes, c.bytes) << c.path << " " << c.limit;
        EXPECT_EQ(result.failure, c.failure) << c.path << " " << c.limit;
        EXPECT_EQ(PrivateFile::read(c.path, c.limit), c.bytes);
    }
}

// Too many open files is a failure of the moment, not of the file.
TEST(PrivateFileRead, DescriptorExhaustionIsNotAContentFault) {
    TempFolder temp;
    const fs::path file = temp.path() / "trusted-domains.json";
    put(file, "[]");
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto result = PrivateFile::readWithReason(file, 100);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result.failure, PrivateFile::ReadFailure::ioError);
    EXPECT_FALSE(result.bytes.has_value());
    EXPECT_EQ(PrivateFile::read(file, 100), "[]");
}

TEST(PrivateFileRead, PermissionFailureIsNotAContentFault) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempFolder temp;
    const fs::path file = temp.path() / "settings.json";
    put(file, "{}");
    chmod(file.c_str(), 0000);
    EXPECT_EQ(PrivateFile::readWithReason(file, 100).failure, PrivateFile::ReadFailure::ioError);
    EXPECT_TRUE(fs::exists(file));
}

// The application's own files are the effective user's: another user's file, or an own file in
// another user's folder, is refused as notOwned and left alone; an import may read anyone's file.
TEST(PrivateFileRead, OwnershipDecidesWhatIsRead) {
    using F = PrivateFile::ReadFailure;
    using O = PrivateFile::Owner;
    TempFolder temp;
    const fs::path own = temp.path() / "settings.json";
    put(own, R"({"paused": true})");
    struct Row {
        const char* name;
        fs::path path;
        O owner;
        F failure;
    };
    std::vector<Row> rows = {{"own file", own, O::effectiveUser, F::none}};
    constexpr uid_t other = 65534;
    if (geteuid() == 0) {
        const fs::path foreignFile = temp.path() / "foreign.json";
        put(foreignFile, R"({"paused": true})");
        chmod(foreignFile.c_str(), 0644);
        ASSERT_EQ(chown(foreignFile.c_str(), other, other), 0);
        const fs::path foreignFolder = temp.path() / "foreign-folder";
        fs::create_directory(foreignFolder);
        put(foreignFolder / "settings.json", R"({"paused": true})");
        ASSERT_EQ(chown(foreignFolder.c_str(), other, other), 0);
        rows.push_back({"another user's file", foreignFile, O::effectiveUser, F::notOwned});
        rows.push_back({"own file in another user's folder", foreignFolder / "settings.json", O::effectiveUser, F::notOwned});
        rows.push_back({"another user's file, picked to import", foreignFile, O::anyone, F::none});
        rows.push_back({"a missing file in another user's folder", foreignFolder / "none.json", O::effectiveUser,
                        F::notOwned});
    } else {
        // Without root, the system's own files stand in for another user's.
        rows.push_back({"a file of root's in root's folder", "/etc/passwd", O::effectiveUser, F::notOwned});
        rows.push_back({"a file of root's, picked to import", "/etc/passwd", O::anyone, F::none});
    }
    for (const Row& row : rows) {
        const auto result = PrivateFile::readWithReason(row.path, 1 << 20, row.owner);
        EXPECT_EQ(result.failure, row.failure) << row.name;
        EXPECT_EQ(result.bytes.has_value(), row.failure == F::none) << row.name;
        if (row.failure == F::notOwned) {
            EXPECT_FALSE(PrivateFile::read(row.path, 1 << 20).has_value()) << row.name;
        }
    }
    if (geteuid() == 0) {
        // Nothing refused was changed, and nothing is written into another user's folder.
        EXPECT_TRUE(fs::exists(temp.path() / "foreign.json"));
        const auto error = PrivateFile::write("{}", temp.path() / "foreign-folder" / "settings.json");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, Error::fileDomain);
        EXPECT_EQ(error->code, Error::fileWriteNoPermission);
        EXPECT_EQ(PrivateFile::read(temp.path() / "foreign-folder" / "settings.json", 100, PrivateFile::Owner::anyone),
                  R"({"paused": true})");
    }
}

TEST(PrivateFileRead, LargeFileIsReadWhole) {
    TempFolder temp;
    std::string big(300000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    put(temp.path() / "big", big);
    EXPECT_EQ(PrivateFile::read(temp.path() / "big", static_cast<std::int64_t>(big.size())), big);
}

TEST(PrivateFileExport, ReplacesRegularFileAndRefusesLinksAndFolders) {
    TempFolder temp;
    const fs::path target = temp.path() / "Glintwatch-Flight-Check-report.json";
    put(target, "old");
    chmod(target.c_str(), 0644);
    EXPECT_EQ(PrivateFile::writeSensitiveExport("{\"a\":1}", target), std::nullopt);
    EXPECT_EQ(contents(target), "{\"a\":1}");
    EXPECT_EQ(statMode(target), "600");

    put(temp.path() / "outside", "precious");
    fs::create_symlink(temp.path() / "outside", temp.path() / "link.json");
    EXPECT_EQ(PrivateFile::writeSensitiveExport("x", temp.path() / "link.json"),
              Error::file(Error::fileWriteNoPermission));
    EXPECT_TRUE(fs::is_symlink(temp.path() / "link.json"));
    EXPECT_EQ(contents(temp.path() / "outside"), "precious");

    fs::create_directory(temp.path() / "folder.json");
    EXPECT_EQ(PrivateFile::writeSensitiveExport("x", temp.path() / "folder.json"),
              Error::file(Error::fileWriteNoPermission));

    fs::create_directory(temp.path() / "real");
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "linked");
    EXPECT_EQ(PrivateFile::writeSensitiveExport("x", temp.path() / "linked" / "r.json"), Error::posix(EACCES));
    EXPECT_EQ(PrivateFile::writeSensitiveExport("x", temp.path() / "missing" / "r.json"), Error::posix(EACCES));
    EXPECT_TRUE(entries(temp.path() / "real").empty());

    EXPECT_EQ(PrivateFile::writeSensitiveExport("x", temp.path() / ".."),
              Error::file(Error::fileWriteInvalidFileName));

    EXPECT_EQ(PrivateFile::writeSensitiveExport("", temp.path() / "empty.json"), std::nullopt);
    EXPECT_EQ(contents(temp.path() / "empty.json"), "");
    EXPECT_EQ(statMode(temp.path() / "empty.json"), "600");

    // No ".export-" temporary is ever left behind.
    for (const auto& name : entries(temp.path())) EXPECT_EQ(name.find(".export-"), std::string::npos) << name;
}

// A write cut short by the file-size limit (EFBIG) keeps the old content and leaves no temporary.
TEST(PrivateFileFaults, WriteFailingHalfWayKeepsPreviousContent) {
    TempFolder temp;
    const fs::path file = temp.path() / "activity.json";
    ASSERT_EQ(PrivateFile::write("previous", file), std::nullopt);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = PrivateFile::write(std::string(100000, 'n'), file);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(result, Error::posix(EFBIG));
    EXPECT_EQ(contents(file), "previous");
    EXPECT_EQ(entries(temp.path()), std::set<std::string>{"activity.json"});
}

// A writer killed mid-write leaves the old or the new file whole, plus a temporary that the next
// load's clean-up removes.
TEST(PrivateFileFaults, KilledWriterLeavesOldFileReadable) {
    TempFolder temp;
    const fs::path file = temp.path() / "activity.json";
    const std::string first(8 << 20, 'a');
    const std::string second(8 << 20, 'b');
    ASSERT_EQ(PrivateFile::write(first, file), std::nullopt);

    bool sawLeftover = false;
    for (int attempt = 0; attempt < 5 && !sawLeftover; ++attempt) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                (void)PrivateFile::write(second, file);
                (void)PrivateFile::write(first, file);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (temporariesOf(temp.path(), "activity.json").empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        const auto bytes = PrivateFile::read(file, 64 << 20);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(*bytes == first || *bytes == second) << "target was left partial";
        if (!temporariesOf(temp.path(), "activity.json").empty()) {
            sawLeftover = true;
            EXPECT_EQ(PrivateFile::removeTemporaryFiles(file), std::nullopt);
            EXPECT_TRUE(temporariesOf(temp.path(), "activity.json").empty());
            EXPECT_EQ(PrivateFile::read(file, 64 << 20), bytes);
        }
    }
    EXPECT_TRUE(sawLeftover);
}

TEST(PrivateFileIOLive, WritesAndRemovesThroughPrivateFile) {
    TempFolder temp;
    const auto& io = PrivateFileIO::live();
    EXPECT_EQ(io.write("v", temp.path() / "s" / "f"), std::nullopt);
    EXPECT_EQ(contents(temp.path() / "s" / "f"), "v");
    EXPECT_EQ(io.removeIfPresent(temp.path() / "s" / "f"), std::nullopt);
    EXPECT_FALSE(fs::exists(temp.path() / "s" / "f"));
}

TEST(UpperCaseUUID, FormAndUniqueness) {
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = upperCaseUUID();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace gw
