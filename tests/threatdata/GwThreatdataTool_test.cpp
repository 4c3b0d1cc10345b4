// gw-threatdata from the outside: keygen, make and verify, and the build's seed bundle.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ThreatDataPublicKey.h"
#include "threatdata/ThreatData.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

const fs::path tool = fs::path(GW_BIN_DIR) / "gw-threatdata";

// Runs the tool with the arguments; its exit status, or -1. Standard output goes to output.
int run(const std::vector<std::string>& args, const fs::path& output = "/dev/null") {
    // posix_spawn takes pointers to mutable characters, so the arguments are copied first. The
    // pointers lead into program and copies, which must not change or go away until the spawn
    // returns.
    std::vector<char*> argv;
    std::string program = tool.string();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so any value but zero means there is no child
    // to wait for.
    if (spawned != 0) return -1;
    int status = 0;
    // A run ended by a signal has no exit status. It gives -1, which no exiting program can
    // report, so it is not mistaken for success.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A file that cannot be opened reads as an empty string, which the caller's size check then
// catches.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a new folder of its own under /tmp and removes it afterwards. mkdtemp writes the
// chosen name over the X characters in pattern, so root is taken from there after the call.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-threatdata-tool-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_TRUE(fs::exists(tool)) << tool;
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(ToolTest, KeygenMakeAndVerify) {
    ASSERT_EQ(run({"keygen", (root / "keys").string()}), 0);
    struct stat info {};
    ASSERT_EQ(::stat((root / "keys" / "threat-data.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string publicKey = readFile(root / "keys" / "threat-data.pub");
    // The file is 44 characters of key text and one closing character, which is dropped before the
    // key goes on a command line.
    ASSERT_EQ(publicKey.size(), 45u);
    publicKey.pop_back();
    EXPECT_NE(run({"keygen", (root / "keys").string()}), 0);  // never overwrites a key

    const std::string lists = std::string(GW_DATA_DIR) + "/threat-lists";
    const fs::path bundle = root / "bundle";
    // Version and date are given here so that the manifest can be compared with known values
    // below.
    ASSERT_EQ(run({"make", "--key", (root / "keys" / "threat-data.key").string(), "--version", "7", "--date",
                   "2026-12-01T00:00:00Z", "--lists", lists, "--out", bundle.string()}),
              0);
    EXPECT_EQ(run({"verify", "--public-key", publicKey, bundle.string()}), 0);
    // The same bundle is checked a second time through the library in this process, which also
    // gives access to its manifest.
    const auto verified = ThreatData::verifiedInstalledBundle(bundle, publicKey);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->manifest().versionString, "7");
    EXPECT_EQ(verified->manifest().dateString, "2026-12-01T00:00:00Z");
    // A bundle is made to be shipped: every user can read it.
    ASSERT_EQ(::lstat(bundle.c_str(), &info), 0);
    // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits too, so none of them
    // may be set either. lstat looks at the entry itself and does not follow a link.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    for (const auto& name : ThreatData::installedFileNames()) {
        ASSERT_EQ(::lstat((bundle / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, 0644u) << name;
    }

    // Without --version the version is the date's fourteen digits.
    ASSERT_EQ(run({"make", "--key", (root / "keys" / "threat-data.key").string(), "--date", "2026-12-01T10:20:30Z",
                   "--lists", lists, "--out", (root / "dated").string()}),
              0);
    // 2026-12-01T10:20:30Z without its punctuation and letters is 2026 12 01 10 20 30, hence
    // 20261201102030.
    EXPECT_EQ(ThreatData::verifiedInstalledBundle(root / "dated", publicKey)->manifest().versionString, "20261201102030");

    // Refusals: an existing destination, a key others may read, a bad date, a wrong key.
    EXPECT_NE(run({"make", "--key", (root / "keys" / "threat-data.key").string(), "--lists", lists, "--out", bundle.string()}), 0);
    ::chmod((root / "keys" / "threat-data.key").c_str(), 0644);
    // The destination does not exist yet, so it cannot be the reason for the refusal, as it was in
    // the call before. The key's mode goes back to 0600 afterwards so that the next case fails for
    // its date alone.
    EXPECT_NE(run({"make", "--key", (root / "keys" / "threat-data.key").string(), "--lists", lists, "--out",
                   (root / "other").string()}),
              0);
    ::chmod((root / "keys" / "threat-data.key").c_str(), 0600);
    // The date has the right form but names a day February does not have.
    EXPECT_NE(run({"make", "--key", (root / "keys" / "threat-data.key").string(), "--date", "2026-02-30T00:00:00Z",
                   "--lists", lists, "--out", (root / "other").string()}),
              0);
    // The bundle was signed with the key generated in this test, so the key built into the program
    // does not match it.
    EXPECT_NE(run({"verify", "--public-key", build::threatDataPublicKey, bundle.string()}), 0);
    EXPECT_NE(run({"verify", bundle.string()}), 0);
}

// The untouched seed must verify first; otherwise the failures below would prove nothing. Each
// round then alters one file in a fresh copy, so a refusal can be put down to that file.
TEST_F(ToolTest, SeedVerifiesAndAnyAppendedByteBreaksIt) {
    const fs::path seed = fs::path(GW_SHARE_DIR) / "threat-data-seed";
    ASSERT_EQ(run({"verify", "--public-key", build::threatDataPublicKey, seed.string()}), 0);
    for (const auto& name : ThreatData::installedFileNames()) {
        const fs::path copy = root / ("seed-" + name);
        fs::copy(seed, copy);
        // The unnamed stream is closed at the end of this statement, so the extra byte is in the
        // file before the tool reads it.
        std::ofstream(copy / name, std::ios::binary | std::ios::app) << 'x';
        EXPECT_NE(run({"verify", "--public-key", build::threatDataPublicKey, copy.string()}), 0) << name;
    }
}

// The seed, and everything else the build lays out under share/, is read by whichever user runs
// an installed copy: folders 0755, files 0644, whoever built it.
TEST_F(ToolTest, SharedResourcesAreReadableByEveryUser) {
    const fs::path share = fs::path(GW_SHARE_DIR);
    const fs::path seed = share / "threat-data-seed";
    struct stat info {};
    ASSERT_EQ(::lstat(seed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    for (const auto& name : ThreatData::installedFileNames()) {
        ASSERT_EQ(::lstat((seed / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, 0644u) << name;
    }
    // The seed's modes are compared exactly above, while the rest of the tree is only tested for
    // the bits that matter to other users. A symbolic link matches neither branch, because lstat
    // reports the link itself.
    for (const auto& entry : fs::recursive_directory_iterator(share)) {  // share/glintwatch itself was made by CMake
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
        if (S_ISDIR(info.st_mode)) {
            // Group and others need both read and search permission on a folder to reach what is
            // in it.
            EXPECT_EQ(info.st_mode & 0055, 0055u) << entry.path();
        } else if (S_ISREG(info.st_mode)) {
            EXPECT_EQ(info.st_mode & 0044, 0044u) << entry.path();
            EXPECT_EQ(info.st_mode & 0022, 0u) << entry.path();
        }
    }
}

}  // namespace
}  // namespace gw
