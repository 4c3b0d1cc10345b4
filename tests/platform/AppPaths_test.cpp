#include "platform/AppPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace gw {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-paths-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_F(AppPathsTest, DataAndConfigFollowAbsoluteXDGVariablesOnly) {
    ScopedEnv home("HOME", root_.c_str());
    struct Case {
        const char* value;
        fs::path support, config;
    };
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
    EXPECT_TRUE(AppPaths::home().is_absolute());
}

TEST_F(AppPathsTest, RuntimeFolderMustBePrivateAndOwned) {
    const fs::path good = root_ / "run";
    ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", good.c_str());
        EXPECT_EQ(AppPaths::runtime(), good);
    }

    const fs::path fallback = "/tmp/glintwatch-" + std::to_string(getuid());
    const fs::path wide = root_ / "wide";
    ASSERT_EQ(mkdir(wide.c_str(), 0755), 0);
    chmod(wide.c_str(), 0755);
    const fs::path searchable = root_ / "searchable";
    ASSERT_EQ(mkdir(searchable.c_str(), 0700), 0);
    chmod(searchable.c_str(), 0711);
    const fs::path link = root_ / "link";
    fs::create_directory_symlink(good, link);
    for (const char* value : {wide.c_str(), searchable.c_str(), link.c_str(), "relative", static_cast<const char*>(nullptr)}) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", value);
        Error error;
        const auto folder = AppPaths::runtime(&error);
        ASSERT_TRUE(folder.has_value()) << error.domain << "#" << error.code;
        EXPECT_EQ(*folder, fallback);
        struct stat st {};
        ASSERT_EQ(lstat(folder->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, getuid());
    }
}

TEST_F(AppPathsTest, ResourcesSitBesideTheExecutable) {
    EXPECT_EQ(AppPaths::resources(), fs::path(GW_SHARE_DIR).lexically_normal());
}

}  // namespace
}  // namespace gw
