/*
 * Checks how the program that sends a link gets a name, first from an executable path and then
 * from live processes. Each fixture test has a temporary folder with a home and a system
 * directory; the desktop entries written there are searched in that order and decide the name. For
 * the process tests, RunningProgram starts a real child from a file or from memory and waits for
 * its exec, so that /proc shows the new program before anything is looked up. The last two tests
 * check the text rules for display names and desktop IDs and need no files.
 */
#include "platform/SourceApplication.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace gw {
namespace {

namespace fs = std::filesystem;

class SourceApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's in place, so it needs this writable buffer,
        // and root_ is taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "gw-source-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "system");
    }
    void TearDown() override { fs::remove_all(root_); }

    void entry(const std::string& dir, const std::string& file, const std::string& body) {
        std::ofstream(root_ / dir / file) << body;
    }
    // The order is the precedence: an entry in home hides one with the same file name in system.
    std::vector<std::string> dirs() const { return {(root_ / "home").string(), (root_ / "system").string()}; }

    fs::path root_;
};

TEST_F(SourceApplicationTest, NamesAnExecutableThroughTheDesktopEntryThatRunsIt) {
    // The program in Exec stands behind env and a variable assignment and is quoted, so all three
    // have to be worked through to reach /opt/mailer/mailer-bin. The translated name and the
    // action's own Name and Exec must not replace the main ones.
    entry("system", "org.example.Mailer.desktop",
          "[Desktop Entry]\nName=Mailer\nName[de]=Post\nExec=env GDK_BACKEND=x11 \"/opt/mailer/mailer-bin\" %u\n"
          "[Desktop Action compose]\nName=Compose\nExec=other\n");
    entry("system", "other.desktop", "[Desktop Entry]\nName=Other\nExec=/usr/bin/other\n");
    auto found = SourceApplication::forExecutable("/opt/mailer/mailer-bin", "app.glintwatch.Glintwatch", dirs());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Mailer");
    EXPECT_EQ(found->desktopID, "org.example.Mailer");
}

TEST_F(SourceApplicationTest, EarlierFolderWinsAndHiddenEntryShadowsTheSystemOne) {
    // Shadowing goes by file name: the hidden chat.desktop cancels the system one, though that one
    // runs the very path asked for. zchat.desktop has another file name, so it remains, and its
    // --beta argument does not prevent the match.
    entry("home", "chat.desktop", "[Desktop Entry]\nName=Chat\nExec=chat\nHidden=true\n");
    entry("system", "chat.desktop", "[Desktop Entry]\nName=Chat System\nExec=/usr/bin/chat\n");
    entry("system", "zchat.desktop", "[Desktop Entry]\nName=Chat Beta\nExec=/usr/bin/chat --beta\n");
    auto found = SourceApplication::forExecutable("/usr/bin/chat", "app.glintwatch.Glintwatch", dirs());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Chat Beta");
    EXPECT_EQ(found->desktopID, "zchat");
}

TEST_F(SourceApplicationTest, WithoutAnEntryTheExecutableNameServesAndGlintwatchItselfIsNoSender) {
    auto plain = SourceApplication::forExecutable("/usr/lib/tool/tool\x1b[1m", "app.glintwatch.Glintwatch", dirs());
    ASSERT_TRUE(plain);
    // Only the escape byte is dropped; the printable "[1m" after it stays.
    EXPECT_EQ(plain->name, "tool[1m");
    EXPECT_FALSE(plain->desktopID);

    entry("system", "app.glintwatch.Glintwatch.desktop", "[Desktop Entry]\nName=Glintwatch\nExec=/opt/gw/glintwatch %U\n");
    // The entry matches the path, but its ID is the app's own. The result is empty and does not
    // fall back to the file name.
    EXPECT_FALSE(SourceApplication::forExecutable("/opt/gw/glintwatch", "app.glintwatch.Glintwatch", dirs()));
}

// A running process of the kind that may send a link; killed and reaped on destruction.
class RunningProgram {
public:
    // Runs a copy of /bin/sleep: from `path`, or from a memory file when `path` is empty.
    explicit RunningProgram(const fs::path& path) {
        int memory = -1;
        if (path.empty()) {
            // With flags 0 the descriptor is not close-on-exec. The name given here reappears in
            // the process's exe link, where the test looks for it.
            memory = memfd_create("sealed-91173221a7ea", 0);
            const auto bytes = readAll("/bin/sleep");
            // Leaves pid_ at -1, which the destructor skips and the test's check on pid() reports.
            if (memory < 0 || write(memory, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            char arg0[] = "sleep";
            char arg1[] = "30";
            char* argv[] = {arg0, arg1, nullptr};
            char* envp[] = {nullptr};
            if (memory >= 0) {
                fexecve(memory, argv, envp);
            } else {
                execve(path.c_str(), argv, envp);
            }
            // Reached only if the exec failed. _exit skips the exit handlers and buffered output
            // that the child copied from the test program.
            _exit(127);
        }
        if (memory >= 0) close(memory);
        // Wait for the exec: until then the child still runs the test program.
        const auto self = fs::read_symlink("/proc/self/exe");
        // Up to 2000 tries a millisecond apart, so roughly two seconds at least before it gives
        // up.
        for (int i = 0; i < 2000 && pid_ > 0; ++i) {
            std::error_code error;
            const auto exe = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
            if (!error && exe != self) break;
            usleep(1000);
        }
    }
    ~RunningProgram() {
        // This guard matters: kill with -1 would signal every process the user is allowed to
        // signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same process ID a second time, when it may already belong to
    // another process.
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }

    static std::string readAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    pid_t pid_ = -1;
};

struct SenderCase {
    std::string name;
    std::string program;  // file name under bin/, empty for a memory file
    bool removeAfterStart;
    std::optional<SourceApplication> expected;
};

TEST_F(SourceApplicationTest, OnlyAProgramThatIsARealFileOnDiskNamesTheSender) {
    fs::create_directories(root_ / "bin");
    for (const char* program : {"mailer-bin", "plain-tool", "gone-tool"}) {
        fs::copy_file("/bin/sleep", root_ / "bin" / program);
        fs::permissions(root_ / "bin" / program, fs::perms(0755));
    }
    entry("system", "org.example.Mailer.desktop",
          "[Desktop Entry]\nName=Mailer\nExec=\"" + (root_ / "bin/mailer-bin").string() + "\" %u\n");
    // An entry is on offer for this program too, so the empty result expected below comes from the
    // deletion and not from a missing entry.
    entry("system", "org.example.Gone.desktop", "[Desktop Entry]\nName=Gone\nExec=gone-tool %u\n");
    const std::vector<SenderCase> cases = {
        {"desktop-entry app", "mailer-bin", false, SourceApplication{"Mailer", std::string("org.example.Mailer")}},
        {"plain binary", "plain-tool", false, SourceApplication{"plain-tool", std::nullopt}},
        {"memfd", "", false, std::nullopt},
        {"deleted binary, even with an entry", "gone-tool", true, std::nullopt},
    };
    for (const SenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so the child is ended before the next case starts, also
        // when an ASSERT leaves the test early.
        RunningProgram running(c.program.empty() ? fs::path() : root_ / "bin" / c.program);
        ASSERT_GT(running.pid(), 0);
        if (c.removeAfterStart) fs::remove(root_ / "bin" / c.program);
        // The process really runs what the case names (not a failed start).
        std::error_code error;
        const std::string link = fs::read_symlink("/proc/" + std::to_string(running.pid()) + "/exe", error).string();
        ASSERT_FALSE(error);
        if (c.program.empty()) {
            // Compares the beginning only, since the kernel adds " (deleted)" after the name of a
            // memory file.
            EXPECT_EQ(link.rfind("/memfd:sealed-91173221a7ea", 0), 0u) << link;
        }
        if (c.removeAfterStart) {
            EXPECT_TRUE(link.ends_with(" (deleted)")) << link;
        }
        EXPECT_EQ(SourceApplication::forProcess(running.pid(), "app.glintwatch.Glintwatch", dirs()), c.expected);
        const auto executable = SourceApplication::executableOf(running.pid());
        EXPECT_EQ(executable.has_value(), c.expected.has_value());
    }
    EXPECT_EQ(SourceApplication::executableOf(-1), std::nullopt);
}

TEST(SourceApplication, DisplayNameDropsControlsAndCutsAtACharacterBoundary) {
    // Tab, DEL and the two-byte control character U+0085 all go, the last as a pair, leaving no
    // stray byte.
    EXPECT_EQ(SourceApplication::displayName("Ma\til\x7f\xc2\x85!"), "Mail!");
    // The accented letter takes bytes 256 and 257 of 261. The cut falls before it, at 255, and
    // does not keep half of it.
    const std::string longName = std::string(255, 'a') + "\xc3\xa9" + "tail";
    const std::string cut = SourceApplication::displayName(longName);
    EXPECT_EQ(cut, std::string(255, 'a'));
    EXPECT_TRUE(SourceApplication::isDisplayName(cut));
    EXPECT_FALSE(SourceApplication::isDisplayName(""));
}

TEST(SourceApplication, DesktopIDRules) {
    for (const char* good : {"firefox-esr", "org.mozilla.firefox", "a_b"}) {
        EXPECT_TRUE(SourceApplication::isDesktopID(good)) << good;
    }
    // Each string breaks a rule: empty, a leading hyphen or dot, two dots in a row, a slash, a
    // space, a byte outside ASCII.
    for (const char* bad : {"", "-x", ".x", "a..b", "a/b", "a b", "caf\xc3\xa9"}) {
        EXPECT_FALSE(SourceApplication::isDesktopID(bad)) << bad;
    }
    EXPECT_TRUE(SourceApplication::isDesktopID(std::string(255, 'a')));
    EXPECT_FALSE(SourceApplication::isDesktopID(std::string(256, 'a')));
}

}  // namespace
}  // namespace gw
