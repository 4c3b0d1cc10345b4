// The association list's line editor: naming a default changes the type's keys the way GIO's own
// setter would and no other byte; a text GLib's reader refuses is not taken.
#include <gtest/gtest.h>

#include <string>

#include "platform/AssociationFile.h"

namespace gw {
namespace {

TEST(AssociationFile, NamingADefaultChangesOnlyItsOwnKeys) {
    const std::string http = "x-scheme-handler/http";
    const struct {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"an empty list", "",
         "[Default Applications]\nx-scheme-handler/http=new.desktop\n\n[Added Associations]\n"
         "x-scheme-handler/http=new.desktop;\n"},
        {"another default, spaced, on a last line without a line end",
         "# mine\n[Default Applications]\nx-scheme-handler/http = old.desktop",
         "# mine\n[Default Applications]\nx-scheme-handler/http = new.desktop\n\n[Added Associations]\n"
         "x-scheme-handler/http=new.desktop;\n"},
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
        {"a group given twice: the last line of the key is the one GLib reads",
         "[Default Applications]\nx-scheme-handler/http=a.desktop\n[Default "
         "Applications]\nx-scheme-handler/http=b.desktop\n"
         "[Added Associations]\nx-scheme-handler/http=new.desktop;\n",
         "[Default Applications]\nx-scheme-handler/http=a.desktop\n[Default "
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
        EXPECT_EQ(file->text(), c.before);
        file->makeDefault({http}, "new.desktop");
        EXPECT_EQ(file->text(), c.after);
        const auto again = AssociationFile::parse(file->text());
        ASSERT_TRUE(again) << "GLib reads the result";
        EXPECT_EQ(again->value("Default Applications", http).value_or("").rfind("new.desktop", 0), 0u);
    }
}

TEST(AssociationFile, TakingAnApplicationOutChangesOnlyTheLinesThatListedIt) {
    const struct {
        const char* what;
        std::string before;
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
        EXPECT_TRUE(AssociationFile::parse(file->text())) << "GLib reads the result";
    }
}

TEST(AssociationFile, TextsGLibRefusesAreNotTaken) {
    for (const char* text : {"[Default Applications]\napplication/pdf=a.desktop\nno equals sign\n",
                             "text/plain=a.desktop\n[Default Applications]\n", "[Default Applications\nx=y\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(AssociationFile::parse(text));
    }
}

}  // namespace
}  // namespace gw
