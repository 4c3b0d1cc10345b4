// Expanding an Exec line for one link: quoting undone first, field codes expanded inside each
// argument, the link always exactly one argument whatever it holds.
#include "platform/DesktopExec.h"

#include <gtest/gtest.h>

namespace gw {
namespace {

using Args = std::vector<std::string>;

struct ExecCase {
    std::string exec;
    // std::nullopt means the line is refused as a whole, which is different from a list holding an
    // empty argument.
    std::optional<Args> expected;
};

TEST(DesktopExec, FieldCodesAndQuotingByTheDesktopEntryRules) {
    // The link carries quotes, a space, shell syntax and field codes of its own. If expansion
    // scanned inserted text again, its "%u" would be replaced and its "%%" would shrink to "%".
    const std::string link = "https://example.com/?q=\"a b\"&c=$(id)`id`|x;y%u%%'";
    DesktopExec::Fields fields{link, "web-browser", "My Browser", "/usr/share/applications/b.desktop"};
    const std::vector<ExecCase> cases = {
        {"firefox %u", Args{"firefox", link}},
        {"firefox %U", Args{"firefox", link}},
        {"firefox %F", Args{"firefox", link}},
        {"/opt/b/browser --new-window %u", Args{"/opt/b/browser", "--new-window", link}},
        {"browser --url=%u", Args{"browser", "--url=" + link}},
        {"browser", Args{"browser", link}},                               // no list code: appended
        {"browser %u %U", Args{"browser", link}},                         // one link, placed once
        {"browser %i %u", Args{"browser", "--icon", "web-browser", link}},
        {"browser --class=%c %k %u", Args{"browser", "--class=My Browser", "/usr/share/applications/b.desktop", link}},
        {"browser %d %D %n %N %v %m %u", Args{"browser", link}},          // deprecated: nothing
        {"browser 100%% %u", Args{"browser", "100%", link}},
        {"browser trailing% %u", Args{"browser", "trailing%", link}},
        {"\"/opt/My Browser/run\" \"--a=\\\"q\\\"\" \\$HOME %u",
         Args{"/opt/My Browser/run", "--a=\"q\"", "$HOME", link}},
        {"env MOZ_X=1 'firefox' %u", Args{"env", "MOZ_X=1", "firefox", link}},
        {"browser \"\" %u", Args{"browser", "", link}},                  // an empty argument stays
        {"sh -c \"echo; rm -rf ~\" %u", Args{"sh", "-c", "echo; rm -rf ~", link}},
        {"browser \"unbalanced %u", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.exec);
        // Names the Exec line in a failure, as the cases share one expectation.
        EXPECT_EQ(DesktopExec::expand(c.exec, fields), c.expected);
    }
}

TEST(DesktopExec, EmptyFieldsExpandToNothing) {
    const DesktopExec::Fields bare{"https://example.com/", "", "", ""};
    EXPECT_EQ(DesktopExec::expand("browser %i %c %k %u", bare), (Args{"browser", "https://example.com/"}));
    // A code that is a whole argument vanishes together with it when its field is empty, as above,
    // but one inside a longer argument leaves the rest: "--name=%c" becomes "--name=".
    EXPECT_EQ(DesktopExec::expand("browser --name=%c %u", bare), (Args{"browser", "--name=", "https://example.com/"}));
    // The length is explicit because a plain literal would end at the NUL: 7 characters of
    // "browser", the NUL and 3 of " %u" make 11. The embedded NUL gets the line refused, not cut
    // short.
    EXPECT_EQ(DesktopExec::expand(std::string("browser\0 %u", 11), bare), std::nullopt);
}

}  // namespace
}  // namespace gw
