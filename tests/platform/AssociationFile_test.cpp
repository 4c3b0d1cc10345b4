// The association list's line editor: naming a default changes the type's keys the way GIO's own
// setter would and no other byte; a text GLib's reader refuses is not taken.
#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AssociationFile.h"
#include "platform/XdgUtilsDefault.h"

namespace gw {
namespace {

// Each row is parsed, edited for one type and compared byte for byte, then read back as GLib and
// as xdg-utils would read it. In the default group the key's value is replaced by the new ID; in
// the added associations the ID moves to the front and the other items follow. A missing group is
// appended after a blank line, and a list that already starts with the ID is left alone.
TEST(AssociationFile, NamingADefaultChangesOnlyItsOwnKeys) {
    const std::string http = "x-scheme-handler/http";
    const struct {
        const char* what;
        // Rows with CRLF ends also fix how lines are mixed: a rewritten line keeps its own ending,
        // whereas a newly added group is written with plain line feeds, even in a CRLF file.
        std::string before;
        // As an example of the order, a.desktop;new.desktop;b\;c.desktop; becomes
        // new.desktop;a.desktop;b\;c.desktop; because the ID is moved, not repeated, and the
        // escaped semicolon does not split its item.
        std::string after;
    } cases[] = {
        {"an empty list", "",
         "[Default Applications]\nx-scheme-handler/http=new.desktop\n\n[Added Associations]\n"
         "x-scheme-handler/http=new.desktop;\n"},
        {"another default, spaced, on a last line without a line end: the line is written as both readers read it",
         "# mine\n[Default Applications]\nx-scheme-handler/http = old.desktop",
         "# mine\n[Default Applications]\nx-scheme-handler/http=new.desktop\n\n[Added Associations]\n"
         "x-scheme-handler/http=new.desktop;\n"},
        {"our own default, indented and spaced: GLib reads it, xdg-utils do not, so it is written again",
         "[Default Applications]\n\t x-scheme-handler/http\t= new.desktop\n[Added Associations]\n"
         "x-scheme-handler/http=new.desktop;\n",
         "[Default Applications]\nx-scheme-handler/http=new.desktop\n[Added Associations]\n"
         "x-scheme-handler/http=new.desktop;\n"},
        {"CRLF line ends: a \";\" keeps the carriage return out of the name xdg-utils take",
         "# mine\r\n[Default Applications]\r\nx-scheme-handler/http=old.desktop\r\ntext/html=a.desktop\r\n",
         "# mine\r\n[Default Applications]\r\nx-scheme-handler/http=new.desktop;\r\ntext/html=a.desktop\r\n\n"
         "[Added Associations]\nx-scheme-handler/http=new.desktop;\n"},
        {"a heading with white space before it: xdg-utils would read the line above it, so the headings "
         "start their lines",
         "[Default Applications]\ntext/html=a.desktop\n  [Added Associations]\nx-scheme-handler/http=old.desktop;\n"
         "[Default Applications]\nx-scheme-handler/http=old.desktop\n",
         "[Default Applications]\ntext/html=a.desktop\n[Added Associations]\n"
         "x-scheme-handler/http=new.desktop;old.desktop;\n[Default Applications]\nx-scheme-handler/http=new.desktop\n"},
        {"added associations with an escaped item and CRLF line ends",
         "[Added "
         "Associations]\r\nx-scheme-handler/http=a.desktop;new.desktop;b\\;c.desktop;\r\ntext/"
         "plain=e.desktop;\r\n",
         "[Added "
         "Associations]\r\nx-scheme-handler/http=new.desktop;a.desktop;b\\;c.desktop;\r\ntext/"
         "plain=e.desktop;\r\n"
         "\n[Default Applications]\nx-scheme-handler/http=new.desktop\n"},
        {"a new key goes after the group's last key, before the comment of the next group",
         "[Default Applications]\ntext/html=a.desktop\n\n# pictures\n[Added "
         "Associations]\nimage/png=b.desktop;\n",
         "[Default Applications]\ntext/html=a.desktop\nx-scheme-handler/http=new.desktop\n\n# pictures\n"
         "[Added Associations]\nimage/png=b.desktop;\nx-scheme-handler/http=new.desktop;\n"},
        {"a removed association of the ID goes, the others stay",
         "[Removed "
         "Associations]\nx-scheme-handler/http=new.desktop;\nx-scheme-handler/https=new.desktop;x.desktop;\n",
         "[Removed Associations]\nx-scheme-handler/https=new.desktop;x.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/http=new.desktop\n\n[Added Associations]\nx-scheme-handler/http=new.desktop;\n"},
        {"a group given twice: GLib reads the key's last line, xdg-utils its first, so both name it",
         "[Default Applications]\nx-scheme-handler/http=a.desktop\n[Default "
         "Applications]\nx-scheme-handler/http=b.desktop\n"
         "[Added Associations]\nx-scheme-handler/http=new.desktop;\n",
         "[Default Applications]\nx-scheme-handler/http=new.desktop\n[Default "
         "Applications]\nx-scheme-handler/http=new.desktop\n"
         "[Added Associations]\nx-scheme-handler/http=new.desktop;\n"},
        {"a last line ending in a lone carriage return: GLib keeps it in the value, and so does the edit",
         "[Default Applications]\ntext/plain=a.desktop\r",
         "[Default Applications]\ntext/plain=a.desktop\r\r\nx-scheme-handler/http=new.desktop\n\n[Added "
         "Associations]\n"
         "x-scheme-handler/http=new.desktop;\n"},
        {"already named: nothing changes",
         "[Default Applications]\nx-scheme-handler/http=new.desktop;other.desktop\n[Added Associations]\n"
         "x-scheme-handler/http=new.desktop;other.desktop;\n",
         "[Default Applications]\nx-scheme-handler/http=new.desktop;other.desktop\n[Added Associations]\n"
         "x-scheme-handler/http=new.desktop;other.desktop;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = AssociationFile::parse(c.before);
        ASSERT_TRUE(file);
        // Parsing must not tidy anything: the text comes back unchanged before the edit, so a
        // difference found later is the work of makeDefault.
        EXPECT_EQ(file->text(), c.before);
        file->makeDefault({http}, "new.desktop");
        EXPECT_EQ(file->text(), c.after);
        const auto again = AssociationFile::parse(file->text());
        ASSERT_TRUE(again) << "GLib reads the result";
        // rfind with position 0 is a prefix test. The value may be a list or end in a semicolon,
        // as in new.desktop;other.desktop, and a missing key turns into an empty string that fails
        // the test.
        EXPECT_EQ(again->value("Default Applications", http).value_or("").rfind("new.desktop", 0), 0u);
        // This second reader catches what GLib's view hides: with a group given twice it takes the
        // key's first line where GLib takes the last, so both lines have to name the new default.
        const auto xdg = XdgUtilsDefault::lineIn(file->text(), http);
        ASSERT_TRUE(xdg) << "xdg-utils read a line of the type";
        // Here the whole value is compared, even for the row whose line holds
        // new.desktop;other.desktop: this reader gives the first item of a list without its
        // semicolon or a carriage return.
        EXPECT_EQ(xdg->value, "new.desktop") << "xdg-utils read the same default";
    }
}

// The ID is taken out of the default and added groups for whatever type lists it, while removed
// associations and unrelated groups keep it. Items are compared whole, so xgw.desktop and
// gw.desktop.old stay. A line left with no item, or with empty ones alone, disappears, but its
// group heading remains.
TEST(AssociationFile, TakingAnApplicationOutChangesOnlyTheLinesThatListedIt) {
    const struct {
        const char* what;
        std::string before;
        // An item goes together with one separator and empty neighbours are kept:
        // a.desktop;;gw.desktop;; becomes a.desktop;;; whereas ;gw.desktop; would leave nothing
        // but empty items, so that line is dropped.
        std::string after;
    } cases[] = {
        {"a default and an added association, spaced, with CRLF and a comment",
         "# mine\r\n[Default Applications]\r\nx-scheme-handler/http = "
         "gw.desktop\r\ntext/html=a.desktop\r\n\r\n"
         "[Added Associations]\r\nx-scheme-handler/http=gw.desktop;a.desktop;\r\n",
         "# mine\r\n[Default Applications]\r\ntext/html=a.desktop\r\n\r\n"
         "[Added Associations]\r\nx-scheme-handler/http=a.desktop;\r\n"},
        {"a list of defaults, an escaped item, a last line without a line end: the rest of a list as it was",
         "[Default Applications]\nx-scheme-handler/https=a.desktop;gw.desktop;b\\;c.desktop\n"
         "[Added Associations]\nx-scheme-handler/https=gw.desktop",
         "[Default Applications]\nx-scheme-handler/https=a.desktop;b\\;c.desktop\n[Added Associations]\n"},
        {"removed associations, other groups and a similar ID stay",
         "[Removed Associations]\nx-scheme-handler/http=gw.desktop;\n[Desktop Entry]\nName=gw.desktop\n"
         "[Added Associations]\ntext/plain=xgw.desktop;gw.desktop.old;\n",
         "[Removed Associations]\nx-scheme-handler/http=gw.desktop;\n[Desktop Entry]\nName=gw.desktop\n"
         "[Added Associations]\ntext/plain=xgw.desktop;gw.desktop.old;\n"},
        {"a group given twice: every line of the key loses the ID",
         "[Default Applications]\nx-scheme-handler/http=gw.desktop\n[Added "
         "Associations]\nimage/png=gw.desktop;\n"
         "[Default Applications]\nx-scheme-handler/http=a.desktop;gw.desktop\n",
         "[Default Applications]\n[Added Associations]\n[Default "
         "Applications]\nx-scheme-handler/http=a.desktop\n"},
        {"an empty item stays, a list of nothing but empty items goes",
         "[Added "
         "Associations]\nx-scheme-handler/http=a.desktop;;gw.desktop;;\nx-scheme-handler/"
         "https=;gw.desktop;\n",
         "[Added Associations]\nx-scheme-handler/http=a.desktop;;;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = AssociationFile::parse(c.before);
        ASSERT_TRUE(file);
        file->removeApplication("gw.desktop");
        EXPECT_EQ(file->text(), c.after);
        // Removing lines can leave a group empty, or two headings in a row, and the result must
        // still parse.
        EXPECT_TRUE(AssociationFile::parse(file->text())) << "GLib reads the result";
    }
}

// Covers three ways to be refused: a line with no equals sign, a key before the first group, and a
// heading without its closing bracket. One bad line is enough to refuse the whole text, even when
// the lines before it are well formed.
TEST(AssociationFile, TextsGLibRefusesAreNotTaken) {
    for (const char* text : {"[Default Applications]\napplication/pdf=a.desktop\nno equals sign\n",
                             "text/plain=a.desktop\n[Default Applications]\n", "[Default Applications\nx=y\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(AssociationFile::parse(text));
    }
}

// What GLib's own reader makes of a key: the value it reads, or nothing.
std::optional<std::string> glibValue(const std::string& text, const char* group, const char* key) {
    // The deleter releases the key file on the early returns as well as at the end.
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
    // g_key_file_get_value gives the raw text after the equals sign, with escapes left in place,
    // which makes it comparable with what the editor's value() returns. It is null when the group
    // or the key is missing.
    gchar* value = g_key_file_get_value(file.get(), group, key, nullptr);
    if (value == nullptr) return std::nullopt;
    // The value is a fresh allocation owned by the caller, so it is copied before g_free releases
    // it.
    std::string read = value;
    g_free(value);
    return read;
}

// Whether GLib reads the ID in a list of any key of [Default Applications].
bool glibListsIn(const std::string& text, const std::string& id) {
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return false;
    // Returns null when the group does not exist; the loop condition tests for that, and
    // g_strfreev accepts it as well.
    gchar** keys = g_key_file_get_keys(file.get(), "Default Applications", nullptr, nullptr);
    bool found = false;
    for (gchar** key = keys; key != nullptr && *key != nullptr; ++key) {
        // The string list is split at semicolons and unescaped by GLib, so an item is compared as
        // an application ID and not as raw file text. A value GLib cannot convert gives null and
        // counts as not listing the ID.
        gchar** items = g_key_file_get_string_list(file.get(), "Default Applications", *key, nullptr, nullptr);
        // found is carried on with "or" and the loops run to their end, so each list is still
        // freed after a match.
        for (gchar** item = items; item != nullptr && *item != nullptr; ++item) found = found || id == *item;
        g_strfreev(items);
    }
    g_strfreev(keys);
    return found;
}

// Around the "=" and at the start of a line GLib passes over space, tab, form feed and carriage
// return, never a vertical tab or a non-breaking space: the editor reads each key and value as GLib
// does, and taking an application out leaves GLib reading no trace of it.
TEST(AssociationFile, KeysAndValuesAreReadWithGLibsWhiteSpace) {
    const char* key = "x-scheme-handler/http";
    const struct {
        const char* what;
        // Each line brings its own ending, because the last row needs a final carriage return with
        // no line feed after it.
        std::string line;  // in [Default Applications]
    } cases[] = {
        {"spaces and tabs", "x-scheme-handler/http \t= \tgw.desktop\n"},
        {"a form feed before the value", "x-scheme-handler/http=\fgw.desktop\n"},
        {"a lone carriage return before the value", "x-scheme-handler/http=\rgw.desktop\n"},
        {"a form feed and a carriage return after the key", "x-scheme-handler/http\f\r=gw.desktop\n"},
        {"a form feed at the line's start", "\fx-scheme-handler/http=gw.desktop\n"},
        {"a vertical tab before the value is part of it", "x-scheme-handler/http=\vgw.desktop\n"},
        {"a vertical tab after the key is part of it", "x-scheme-handler/http\v=gw.desktop\n"},
        {"a non-breaking space before the value is part of it", "x-scheme-handler/http=\xc2\xa0gw.desktop\n"},
        {"a last line with its own carriage return", "x-scheme-handler/http=\fgw.desktop\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "[Default Applications]\n" + c.line;
        auto file = AssociationFile::parse(text);
        ASSERT_TRUE(file);
        // GLib's answer is the expected value, so no row spells one out. Two empty optionals are
        // equal, which is how a row passes when GLib finds no such key, as can happen when a
        // vertical tab belongs to the key's name.
        EXPECT_EQ(file->value("Default Applications", key), glibValue(text, "Default Applications", key));
        file->removeApplication("gw.desktop");
        // GLib's reading of the original text decides what the edit had to do. After a form feed
        // it reads gw.desktop, so the ID must be gone; after a vertical tab the value is a
        // different name, so the file must keep its exact bytes.
        if (glibListsIn(text, "gw.desktop")) {
            EXPECT_FALSE(glibListsIn(file->text(), "gw.desktop")) << "GLib still reads ours in: " << file->text();
        } else {
            EXPECT_EQ(file->text(), text) << "not ours to GLib, so left as it was";
        }
    }
}

// Repeats a whole string, which std::string(n, c) cannot do for a character of more than one byte.
// A count of zero or less gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// A list GLib refuses is reported with its first refused line, as it reads there, for the user to
// correct; a line shown is cut short and its control bytes written out.
TEST(AssociationFile, ARefusedListNamesTheLineGLibStopsAt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The rows share this one path, and each write truncates what the row before it left there.
    const std::filesystem::path list = std::filesystem::path(folder.path().toStdString()) / "mimeapps.list";
    const struct {
        const char* what;
        // A std::string rather than a C string, since one row contains a NUL byte that would
        // otherwise end the text early.
        std::string text;
        std::size_t line;
        // A long line is cut to at most 60 bytes and never inside a character. One z and 29
        // two-byte letters make 59 bytes; a thirtieth would reach 61, so the cut comes before it
        // and the ellipsis follows. A control byte appears as \x and two hex digits, so a tab
        // reads \x09.
        std::string shown;
    } cases[] = {
        {"a line without an equals sign", "# mine\r\n[Default Applications]\r\ntext/plain=a.desktop\r\nbroken line\r\nx=y\r\n",
         4, "broken line"},
        {"a key before any group", "\ntext/plain=a.desktop\n[Default Applications]\n", 2, "text/plain=a.desktop"},
        {"an unclosed group heading, last, without a line end", "[Added Associations]\na=b;\n[Default Applications", 3,
         "[Default Applications"},
        {"a control byte in a refused line", "[Default Applications]\nno\tequals\n", 2, "no\\x09equals"},
        {"a NUL byte", std::string("[Default Applications]\na=b\n") + '\0' + "\n", 3, "\\x00"},
        {"a long line", "[Default Applications]\n" + std::string(100, 'z') + "\n", 2, std::string(60, 'z') + "\u2026"},
        {"a long line cut before a character that does not fit whole",
         "[Default Applications]\nz" + repeated("\u00e9", 40) + "\n", 2, "z" + repeated("\u00e9", 29) + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The block closes the stream, so the text is on disk before check opens the file;
            // binary mode keeps the carriage returns and the NUL as given.
            std::ofstream out(list, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        const AssociationFile::Result result = AssociationFile::check(list);
        EXPECT_EQ(result.outcome, AssociationFile::Outcome::notParsed);
        EXPECT_EQ(result.file, list);
        EXPECT_EQ(result.line, c.line);
        // lineText is the line as reported by check, and shortening and escaping happen in
        // shownLine, so the two steps are tested together here.
        EXPECT_EQ(AssociationFile::shownLine(result.lineText), c.shown);
        // Setting a default has to stop at the same parse error; the comparison below then shows
        // that neither call altered the file.
        EXPECT_EQ(AssociationFile::setDefault(list, {"x-scheme-handler/http"}, "b.desktop").outcome,
                  AssociationFile::Outcome::notParsed);
        std::ifstream in(list, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << "left as it was";
    }
}

// A list edited in place keeps its group as well as its mode, and the write goes into the folder
// the list was read from even when that folder is moved and another put in its place between the
// read and the write: nothing is written where the new path leads.
TEST(AssociationFile, ALinkedListKeepsItsGroupAndIsWrittenThroughItsFolder) {
    namespace fs = std::filesystem;
    // A group the list can be given: any as root, else one of this user's others.
    gid_t group = 4321;
    if (::geteuid() != 0) {
        // The first getgroups call asks for the count alone, and the second fills the list and may
        // return fewer. A result of -1 is raised to 0, so a failure ends as an empty list and not
        // as a huge size.
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        groups.resize(static_cast<std::size_t>(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
        // The effective group is left out because a newly created file usually gets it anyway;
        // with that group the test would pass even if the edit did not preserve the group.
        std::erase(groups, ::getegid());
        if (groups.empty()) GTEST_SKIP() << "this user has no second group to give the list";
        group = groups.front();
    }
    const std::string before = "# mine\n[Default Applications]\ntext/plain=a.desktop\n";
    // The shape decides where the real file lives: in dotfiles/real behind a link, or directly in
    // the configuration folder, where target and list are the same path.
    enum class Shape { absoluteLink, relativeLink, plainFile };
    const struct {
        const char* what;
        Shape shape;
        bool swapFolder;
    } cases[] = {
        {"an absolute link", Shape::absoluteLink, false},
        {"a relative link", Shape::relativeLink, false},
        {"a plain list", Shape::plainFile, false},
        {"an absolute link whose folder is swapped before the write", Shape::absoluteLink, true},
        {"a relative link whose folder is swapped before the write", Shape::relativeLink, true},
        {"a plain list whose folder is swapped before the write", Shape::plainFile, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        const fs::path root = temporary.path().toStdString();
        const fs::path config = root / "home/.config";
        const fs::path list = config / "mimeapps.list";
        const fs::path targetFolder = c.shape == Shape::plainFile ? config : root / "dotfiles/real";
        const fs::path target = targetFolder / "mimeapps.list";
        fs::create_directories(config);
        fs::create_directories(targetFolder);
        {
            std::ofstream out(target, std::ios::binary);
            out << before;
        }
        // A uid of -1 leaves the owner as it is and changes the group alone.
        ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), group), 0);
        // 0640 is neither the 0644 a new file gets under a umask of 022 nor a private 0600, so a
        // replacement that did not copy the mode would show.
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        if (c.shape == Shape::absoluteLink) fs::create_symlink(target, list);
        // A relative link is resolved from the folder that holds it: from home/.config, two steps
        // up lead to the root, and dotfiles/real goes on from there.
        if (c.shape == Shape::relativeLink) fs::create_symlink("../../dotfiles/real/mimeapps.list", list);

        // Between the read and the write, the folder goes elsewhere and a link to another takes its
        // name.
        const fs::path moved = targetFolder.parent_path() / (targetFolder.filename().string() + "-moved");
        // Starts empty and stays empty unless a write follows the swapped path, so a single check
        // at the end is enough.
        const fs::path decoy = root / "decoy";
        fs::create_directories(decoy);
        if (c.swapFolder) {
            // The hook captures this pass's paths by reference, so it must not outlive them.
            AssociationFile::setBeforeWriteForTesting([&] {
                // The rename frees the old name for the link. From then on the path leads to the
                // decoy, while the file that was read is still in the moved folder; in the plain
                // case it is the configuration folder itself that moves.
                fs::rename(targetFolder, moved);
                fs::create_directory_symlink(decoy, targetFolder);
            });
        }
        const AssociationFile::Result result =
            AssociationFile::setDefault(list, {"x-scheme-handler/https"}, "b.desktop");
        // Cleared right after the call, since the hook would otherwise carry over into the next
        // pass and rename folders through dead references.
        AssociationFile::setBeforeWriteForTesting(nullptr);
        EXPECT_EQ(result.outcome, AssociationFile::Outcome::written);

        // The expected place follows the folder, not its name: after a swap that is the moved
        // folder, where the original file went.
        const fs::path written = c.swapFolder ? moved / "mimeapps.list" : target;
        std::ifstream in(written, std::ios::binary);
        const std::string after{std::istreambuf_iterator<char>(in), {}};
        // The old text must be an exact prefix of the new one. This holds because its single key
        // is the last line of its group, so the new key and the added group both come after it.
        EXPECT_EQ(after.rfind(before, 0), 0u) << after;
        EXPECT_NE(after.find("x-scheme-handler/https=b.desktop"), std::string::npos) << "written where it was read";
        // stat is given the real file's path and not the link, so group, mode and owner are those
        // of the edited list.
        struct stat info {};
        ASSERT_EQ(::stat(written.c_str(), &info), 0);
        EXPECT_EQ(info.st_gid, group) << "the list keeps its group";
        EXPECT_EQ(info.st_mode & 07777, 0640u) << "and its mode";
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_TRUE(fs::is_empty(decoy)) << "nothing is written where the swapped path leads";
        // Looks in the folder that was written to for names beginning with .mimeapps.list., the
        // form a leftover temporary would have.
        for (const auto& entry : fs::directory_iterator(written.parent_path())) {
            EXPECT_EQ(entry.path().filename().string().rfind(".mimeapps.list.", 0), std::string::npos)
                << "no temporary left: " << entry.path();
        }
        // With a link, list still lies in home/.config, which these shapes never move. lstat shows
        // whether it is a link or was replaced by a regular file, something that reading the
        // list's text would not reveal.
        if (c.shape != Shape::plainFile) {
            struct stat link {};
            ASSERT_EQ(::lstat(list.c_str(), &link), 0);
            EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays a link";
        }
    }
}

}  // namespace
}  // namespace gw
