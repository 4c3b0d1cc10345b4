#include "stores/LoginItem.h"

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "stores/Log.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-login-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        savedConfigHome_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        Log::resetForTesting(root_ / "log" / "Glintwatch.log");
        // An installed program stands in for the launcher; the item is entered through a link to it.
        installed_ = fs::canonical("/usr/bin/env");
        fs::create_symlink(installed_, root_ / "linked-launcher");
        entry_ = LoginItem::entryPath();
    }
    void TearDown() override {
        Log::stop();
        if (savedConfigHome_) setenv("XDG_CONFIG_HOME", savedConfigHome_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    bool set(bool enabled, const fs::path& executable) {
        return LoginItem::setEnabled(enabled, executable, root_, entry_);
    }
    // The messages logged so far, without their time stamps.
    std::vector<std::string> logged() {
        std::vector<std::string> messages;
        for (const auto& line : Log::tail(100)) {
            if (line.size() > 20) messages.push_back(line.substr(20));
        }
        return messages;
    }

    fs::path root_, installed_, entry_;
    std::optional<std::string> savedConfigHome_;
};

TEST_F(LoginItemTest, EntryLivesInTheAutostartFolder) {
    EXPECT_EQ(entry_, root_ / "config" / "autostart" / (std::string(build::appID) + ".desktop"));
}

TEST_F(LoginItemTest, EnableTwiceThenDisable) {
    EXPECT_EQ(LoginItem::status(entry_), LoginItem::Status::notRegistered);
    ASSERT_TRUE(set(true, root_ / "linked-launcher"));
    EXPECT_EQ(LoginItem::status(entry_), LoginItem::Status::enabled);
    const std::string text = contents(entry_);
    EXPECT_NE(text.find("\nExec=\"" + installed_.string() + "\" --at-login\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_EQ(text.find("Hidden"), std::string::npos);
    struct stat first {};
    ASSERT_EQ(stat(entry_.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0600u);

    // A second enable finds the entry in place and leaves it alone.
    EXPECT_TRUE(set(true, installed_));
    struct stat second {};
    ASSERT_EQ(stat(entry_.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(contents(entry_), text);

    EXPECT_TRUE(set(false, installed_));
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_TRUE(set(false, installed_));
    EXPECT_EQ(logged(), (std::vector<std::string>{"registered as a login item", "removed from login items"}));
}

TEST_F(LoginItemTest, IneligibleCopiesAreNotRegistered) {
    const fs::path copy = root_ / "Downloads" / "glintwatch";
    fs::create_directories(copy.parent_path());
    std::ofstream(copy) << "#!/bin/sh\n";
    EXPECT_FALSE(set(true, copy));
    EXPECT_FALSE(set(true, root_ / "missing"));
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_EQ(logged(), std::vector<std::string>(2, "not registering a login item outside an eligible installed location"));
}

TEST_F(LoginItemTest, HiddenStaleAndForeignEntries) {
    fs::create_directories(entry_.parent_path());
    // Hidden=true turns the item off; enabling writes a live entry over it, disabling leaves it.
    std::ofstream(entry_) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/env\nHidden=true\n";
    EXPECT_EQ(LoginItem::status(entry_), LoginItem::Status::notRegistered);
    EXPECT_TRUE(set(false, installed_));
    EXPECT_TRUE(fs::exists(entry_));
    EXPECT_TRUE(set(true, installed_));
    EXPECT_EQ(LoginItem::status(entry_), LoginItem::Status::enabled);

    // An entry that starts a copy elsewhere is written again for this one.
    std::ofstream(entry_, std::ios::trunc) << "[Desktop Entry]\nType=Application\nExec=\"/opt/old/glintwatch\"\n";
    EXPECT_TRUE(LoginItem::status(entry_) == LoginItem::Status::enabled);
    EXPECT_TRUE(set(true, installed_));
    EXPECT_NE(contents(entry_).find("Exec=\"" + installed_.string() + "\" --at-login\n"), std::string::npos);

    // So is one for this copy that does not say it is the start at login.
    std::ofstream(entry_, std::ios::trunc) << "[Desktop Entry]\nType=Application\nExec=\"" + installed_.string() + "\"\n";
    EXPECT_TRUE(set(true, installed_));
    EXPECT_NE(contents(entry_).find("Exec=\"" + installed_.string() + "\" --at-login\n"), std::string::npos);

    // Something that is not a readable entry is replaced by enabling and removed by disabling.
    fs::remove(entry_);
    fs::create_symlink("/etc/hostname", entry_);
    EXPECT_EQ(LoginItem::status(entry_), LoginItem::Status::unreadable);
    EXPECT_TRUE(set(false, installed_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry_)));
    std::ofstream(entry_) << "not a key file\n";
    EXPECT_EQ(LoginItem::status(entry_), LoginItem::Status::unreadable);
    EXPECT_TRUE(set(true, installed_));
    EXPECT_EQ(LoginItem::status(entry_), LoginItem::Status::enabled);
    EXPECT_TRUE(fs::exists("/etc/hostname"));
}

TEST_F(LoginItemTest, TheAutostartFolderKeepsItsMode) {
    // The folder is shared with other programs' entries: whatever mode the user or the desktop
    // gave it stays; a missing one is made 0700.
    const fs::path folder = entry_.parent_path();
    for (const unsigned mode : {0755u, 0750u, 0700u, 0775u}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(chmod(folder.c_str(), mode), 0);
        std::ofstream(folder / "other-program.desktop") << "[Desktop Entry]\nType=Application\nExec=true\n";
        ASSERT_TRUE(set(true, installed_)) << std::oct << mode;
        EXPECT_EQ(LoginItem::status(entry_), LoginItem::Status::enabled);
        struct stat after {};
        ASSERT_EQ(stat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_TRUE(fs::exists(folder / "other-program.desktop"));
        ASSERT_TRUE(set(false, installed_));
        ASSERT_EQ(stat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode) << "removal leaves it too";
    }
    fs::remove_all(folder.parent_path());
    ASSERT_TRUE(set(true, installed_));
    struct stat made {};
    ASSERT_EQ(stat(folder.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
}

TEST_F(LoginItemTest, WriteFailureIsReported) {
    // The autostart folder cannot be made where a file stands in its way.
    fs::create_directories(entry_.parent_path().parent_path());
    std::ofstream(entry_.parent_path()) << "in the way";
    EXPECT_FALSE(set(true, installed_));
    const auto messages = logged();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("login item registration failed: ", 0), 0u) << messages[0];
}

TEST(LoginItemExec, QuotedByTheDesktopEntryRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/glintwatch", "\"/usr/bin/glintwatch\""},
        {"/opt/My Apps/glintwatch", "\"/opt/My Apps/glintwatch\""},
        {"/opt/say \"hi\"/glintwatch", "\"/opt/say \\\\\"hi\\\\\"/glintwatch\""},
        {"/opt/it's/glintwatch", "\"/opt/it's/glintwatch\""},
        {"/opt/$HOME/`id`/glintwatch", "\"/opt/\\\\$HOME/\\\\`id\\\\`/glintwatch\""},
        {"/opt/back\\slash/glintwatch", "\"/opt/back\\\\\\\\slash/glintwatch\""},
        {"/opt/100%/glintwatch", "\"/opt/100%%/glintwatch\""},
        {"/opt/caf\xC3\xA9/glintwatch", "\"/opt/caf\xC3\xA9/glintwatch\""},
    };
    for (const auto& [path, value] : cases) EXPECT_EQ(LoginItem::execValue(path), value) << path;
    EXPECT_EQ(LoginItem::execValue("/opt/new\nline"), std::nullopt);
    EXPECT_EQ(LoginItem::execValue("/opt/tab\there"), std::nullopt);
    EXPECT_EQ(LoginItem::execValue("/opt/bad\xFF"), std::nullopt);
    EXPECT_EQ(LoginItem::execValue(""), std::nullopt);
    EXPECT_EQ(LoginItem::desktopEntry("/opt/new\nline"), std::nullopt);
}

// GLib reads the program back from the entry, whatever characters its path holds: the key file's
// string rules, then the field-code expansion ("%%" is "%") and the shell-style splitting that GIO
// applies when it launches an entry. GIO also accepts the entry, which it only does when the
// program it parses out exists.
TEST(LoginItemExec, GLibReadsTheProgramBack) {
    std::string pattern = (fs::temp_directory_path() / "gw-exec-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const std::string names[] = {
        "plain/glintwatch",       "My Apps/glintwatch",    "say \"hi\"/glintwatch", "it's/glintwatch",
        "$HOME/`id`/glintwatch",  "back\\slash/glintwatch", "a;b|c&d>e<f~g*h?/x#y()",  "caf\xC3\xA9/glintwatch",
        "100%/glintwatch",
    };
    int index = 0;
    for (const std::string& name : names) {
        const std::string path = (root / name).string();
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, fs::perms::owner_all);
        const auto text = LoginItem::desktopEntry(path);
        ASSERT_TRUE(text) << path;

        GKeyFile* keys = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_data(keys, text->data(), text->size(), G_KEY_FILE_NONE, nullptr));
        gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        std::string expanded;
        for (const char* p = exec; *p != '\0'; ++p) {
            expanded += *p;
            if (p[0] == '%' && p[1] == '%') ++p;
        }
        g_free(exec);
        g_key_file_free(keys);
        gint argc = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << expanded;
        ASSERT_EQ(argc, 2) << expanded;
        EXPECT_STREQ(argv[0], path.c_str()) << expanded;
        EXPECT_STREQ(argv[1], "--at-login") << expanded;
        g_strfreev(argv);

        if (name.find('%') == std::string::npos) {
            const fs::path file = root / ("entry" + std::to_string(index++) + ".desktop");
            std::ofstream(file, std::ios::binary) << *text;
            GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
            EXPECT_NE(info, nullptr) << *text;
            if (info != nullptr) g_object_unref(info);
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace gw
