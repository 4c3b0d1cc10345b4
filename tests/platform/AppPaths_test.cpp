/*
 * Checks where the program places its data, configuration, runtime and resource folders, by
 * changing environment variables and comparing the paths that AppPaths and AppPathsText return.
 * The fixture gives each test a new temporary directory, and ScopedEnv points HOME or an XDG
 * variable into it for one scope before putting the old value back. The runtime tests also look at
 * the disk, since that lookup can create folders and change modes as well as name a path.
 * Variables must be set before the call under test and stay set until its checks are done.
 */
#include "platform/AppPaths.h"
#include "platform/AppPathsText.h"
#include "platform/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>
#include <optional>
#include <string>

namespace gw {
namespace {

namespace fs = std::filesystem;

// Holds one environment variable at a chosen value, or unset when the value is null, until the
// scope ends. The environment belongs to the whole process, so objects for the same name must
// nest; reverse destruction order then brings back the outer value first and the original last.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid once the variable changes.
        if (const char* old = std::getenv(name)) old_ = old;
        // An empty string is set as an empty value, which is a different state from unset; the XDG
        // test below has a row for each.
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        // An empty old_ means the variable did not exist before, so it is removed again rather
        // than left behind with an empty value.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object; the tests pass
    // string literals.
    const char* name_;
    std::optional<std::string> old_;
};

class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-paths-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string itself, which is why the pattern is
        // a mutable std::string and is copied to root_ only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

// Both variables get the same value in each row. An absolute one is used with the application's
// folder name added; a relative, empty or unset one gives the default below HOME, so
// "relative/dir" yields .local/share/Glintwatch for data and .config/Glintwatch for configuration.
TEST_F(AppPathsTest, DataAndConfigFollowAbsoluteXDGVariablesOnly) {
    ScopedEnv home("HOME", root_.c_str());
    struct Case {
        const char* value;
        fs::path support, config;
    };
    // Kept in a named string because the first row stores its c_str(), which has to stay valid
    // through the loop.
    const std::string absolute = (root_ / "xdg").string();
    const Case cases[] = {
        {absolute.c_str(), root_ / "xdg" / "Glintwatch", root_ / "xdg" / "Glintwatch"},
        {"relative/dir", root_ / ".local/share/Glintwatch", root_ / ".config/Glintwatch"},
        {"", root_ / ".local/share/Glintwatch", root_ / ".config/Glintwatch"},
        {nullptr, root_ / ".local/share/Glintwatch", root_ / ".config/Glintwatch"},
    };
    for (const auto& c : cases) {
        ScopedEnv data("XDG_DATA_HOME", c.value);
        ScopedEnv config("XDG_CONFIG_HOME", c.value);
        EXPECT_EQ(AppPaths::applicationSupport(), c.support) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(AppPaths::config(), c.config) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(AppPathsTest, HomeFallsBackToPasswordEntry) {
    ScopedEnv home("HOME", "not/absolute");
    // The real home depends on the account running the test, so just the property that matters is
    // checked: the relative HOME is not handed back.
    EXPECT_TRUE(AppPaths::home().is_absolute());
}

TEST_F(AppPathsTest, RuntimeFolderMustBePrivateAndOwned) {
    const fs::path good = root_ / "run";
    ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
    // Places the fallback inside the temporary directory, so the test leaves the user's real cache
    // alone.
    ScopedEnv cache("XDG_CACHE_HOME", (root_ / "cache").c_str());
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", good.c_str());
        EXPECT_EQ(AppPaths::runtime(), good);
    }
    {
        // A folder whose socket path would not fit an address is passed over for the fallback.
        const fs::path deep = root_ / std::string(80, 'r');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
        ScopedEnv runtime("XDG_RUNTIME_DIR", deep.c_str());
        EXPECT_EQ(AppPaths::runtime(), deep);
        // The same folder is accepted by the call above and passed over here, so the length alone
        // decides. With a root of 20 bytes such as /tmp/gw-paths-XXXXXX, the deep path has 101
        // bytes and 30 more exceed the 108 of a Linux socket address, while the fallback's 41
        // bytes leave room.
        EXPECT_EQ(AppPaths::runtime(nullptr, 30), root_ / "cache" / "glintwatch-run");
    }

    const fs::path fallback = root_ / "cache" / "glintwatch-run";
    const fs::path wide = root_ / "wide";
    ASSERT_EQ(mkdir(wide.c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask; under 077 the folder would come out as 0700 and be
    // acceptable, so the mode is set again explicitly.
    chmod(wide.c_str(), 0755);
    const fs::path searchable = root_ / "searchable";
    ASSERT_EQ(mkdir(searchable.c_str(), 0700), 0);
    // With 0711 others can neither list nor write the folder, just pass through it, and that is
    // already enough to have it turned down.
    chmod(searchable.c_str(), 0711);
    const fs::path link = root_ / "link";
    // The link leads to the folder accepted at the start of the test, so being a link is the one
    // reason left to pass it over.
    fs::create_directory_symlink(good, link);
    // The cast gives the null entry the same type as the others; a bare nullptr would stop the
    // list's element type from being deduced.
    for (const char* value : {wide.c_str(), searchable.c_str(), link.c_str(), "relative", static_cast<const char*>(nullptr)}) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", value);
        Error error;
        const auto folder = AppPaths::runtime(&error);
        ASSERT_TRUE(folder.has_value()) << error.domain << "#" << error.code;
        EXPECT_EQ(*folder, fallback);
        struct stat st {};
        // lstat describes the entry itself, so a link to a private directory would fail the
        // directory check below.
        ASSERT_EQ(lstat(folder->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask 07777 takes in the set-ID and sticky bits too, so an extra one of those fails
        // the comparison.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, getuid());
    }
}

// Without a usable XDG_RUNTIME_DIR: whatever is found at the fallback path, the outcome is a
// private folder of this user's or a refusal with a reason, never someone else's folder.
TEST_F(AppPathsTest, FallbackRuntimeFolderStates) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const bool root = geteuid() == 0;
    // A row that is not usable must carry an error, because the loop dereferences it without
    // testing it.
    struct Row {
        const char* name;
        std::function<void(const fs::path& cache, const fs::path& fallback)> prepare;
        bool usable;
        std::optional<Error> error;  // the refusal's error, when one is expected
        bool needsRoot = false;
    };
    const fs::path elsewhere = root_ / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const std::vector<Row> rows = {
        {"nothing there yet; the cache folder is made too", [](const fs::path&, const fs::path&) {}, true, {}},
        {"this user's folder with mode 0755 is made private",
         [](const fs::path& cache, const fs::path& fallback) {
             fs::create_directories(cache);
             ASSERT_EQ(mkdir(fallback.c_str(), 0755), 0);
             chmod(fallback.c_str(), 0755);
         },
         true, {}},
        {"a symbolic link to a private folder",
         [&elsewhere](const fs::path& cache, const fs::path& fallback) {
             fs::create_directories(cache);
             fs::create_directory_symlink(elsewhere, fallback);
         },
         false, Error::posix(ENOTDIR)},  // O_DIRECTORY | O_NOFOLLOW on a link
        {"a regular file",
         [](const fs::path& cache, const fs::path& fallback) {
             fs::create_directories(cache);
             std::ofstream(fallback) << "x";
         },
         false, Error::posix(ENOTDIR)},
        {"another user's folder",
         [](const fs::path& cache, const fs::path& fallback) {
             fs::create_directories(cache);
             ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
             ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
         },
         false, Error::file(Error::fileWriteNoPermission), true},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !root) continue;  // making another user's folder needs root
        // Each row run gets its own cache path, such as cache-0/deeper, so no row sees what an
        // earlier one left. Neither of its two levels exists until prepare or the lookup makes
        // them.
        const fs::path cache = root_ / ("cache-" + std::to_string(index++)) / "deeper";
        const fs::path fallback = cache / "glintwatch-run";
        row.prepare(cache, fallback);
        ScopedEnv cacheHome("XDG_CACHE_HOME", cache.c_str());
        Error error;
        const auto folder = AppPaths::runtime(&error);
        struct stat st {};
        if (row.usable) {
            ASSERT_TRUE(folder.has_value()) << error.domain << "#" << error.code;
            EXPECT_EQ(*folder, fallback);
            ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(st.st_uid, getuid());
            InstanceFailure failure{};
            // RuntimeFolder::open runs under the same environment and has to agree with the
            // lookup: it opens what was accepted, and below it refuses what was refused.
            EXPECT_TRUE(RuntimeFolder::open("app.glintwatch.Test", failure).has_value());
        } else {
            EXPECT_FALSE(folder.has_value());
            EXPECT_EQ(error.domain, row.error->domain);
            EXPECT_EQ(error.code, row.error->code);
            InstanceFailure failure{};
            EXPECT_FALSE(RuntimeFolder::open("app.glintwatch.Test", failure).has_value());
            EXPECT_EQ(failure.stage, "use the runtime folder");
        }
    }
    // The link's target was not touched.
    struct stat st {};
    ASSERT_EQ(lstat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // A cache folder so deep that the socket's path would not fit is refused, nothing made.
    const fs::path deep = root_ / std::string(100, 'd');
    ScopedEnv cacheHome("XDG_CACHE_HOME", deep.c_str());
    Error error;
    // The path is over the limit before any name is added: about 20 bytes of root, a slash and 100
    // letters.
    EXPECT_FALSE(AppPaths::runtime(&error, 24).has_value());
    EXPECT_EQ(error.code, ENAMETOOLONG);
    // Shows that the length is judged before the missing cache folder is created.
    EXPECT_FALSE(fs::exists(deep));
}

// The launcher names its folders as plain text: they are the folders std::filesystem names.
TEST_F(AppPathsTest, PlainTextFoldersAreTheFilesystemOnes) {
    for (const char* folder : {"/", "/home/u", "/home/u/", "/home//u//", "/a/./b/../c"}) {
        SCOPED_TRACE(folder);
        // Strings are compared, not paths, so doubled slashes and dots must survive: "/home//u//"
        // gives "/home//u//.cache", while "/home/u" gains the one slash it lacks.
        EXPECT_EQ(AppPathsText::joined(folder, ".cache"), (fs::path(folder) / ".cache").string());
        ScopedEnv home("HOME", folder);
        ScopedEnv cache("XDG_CACHE_HOME", nullptr);
        EXPECT_EQ(AppPathsText::home(), folder);
        EXPECT_EQ(AppPathsText::runtimeFallback(), (fs::path(folder) / ".cache" / "glintwatch-run").string());
        // Set while the unset state of the same variable is still in scope; from here the folder
        // itself is the cache, and .cache drops out of the expected path.
        ScopedEnv cacheHome("XDG_CACHE_HOME", folder);
        EXPECT_EQ(AppPathsText::runtimeFallback(), (fs::path(folder) / "glintwatch-run").string());
    }
    // The missing folders of a cache path written with doubled and trailing slashes are made.
    const fs::path cache = root_ / "one//two/";
    ScopedEnv cacheHome("XDG_CACHE_HOME", cache.c_str());
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const auto folder = AppPathsText::runtime(nullptr, 0);
    ASSERT_TRUE(folder.has_value());
    // The returned text keeps the doubled slash as written, while the check on disk below uses the
    // clean spelling of the same folder.
    EXPECT_EQ(*folder, (cache / "glintwatch-run").string());
    EXPECT_TRUE(fs::is_directory(root_ / "one/two/glintwatch-run"));
}

TEST_F(AppPathsTest, ResourcesSitBesideTheExecutable) {
    // lexically_normal works on the text alone, so a symbolic link in the configured path is not
    // resolved for the comparison.
    EXPECT_EQ(AppPaths::resources(), fs::path(GW_SHARE_DIR).lexically_normal());
}

}  // namespace
}  // namespace gw
