// The hold window's text functions: where the host, punycode labels, look-alike characters and
// domain names stand in a text, the emphasis they get, the consequence note and visible stand-ins
// for control and bidirectional formatting characters.
#include <gtest/gtest.h>

#include "engine/DissectedURL.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"
#include "ui/review/HoldWindow.h"

namespace gw {

inline void PrintTo(const TextRange& range, std::ostream* out) {
    *out << "{" << range.start << "," << range.length << "}";
}

namespace {

using Ranges = std::vector<TextRange>;

Ranges sorted(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const TextRange& a, const TextRange& b) { return a.start < b.start; });
    return ranges;
}

TEST(HoldWindowText, HostRangesStandOnlyAsWholeHostsAndIgnoreCase) {
    struct Case {
        QString text, host, unicodeHost;
        Ranges expected;
    };
    const std::vector<Case> cases = {
        {"https://Example.COM/path", "example.com", "example.com", {{8, 11}}},
        {"https://example.comx/", "example.com", "example.com", {}},
        {"https://myexample.com/", "example.com", "example.com", {}},
        {"https://my-example.com/", "example.com", "example.com", {}},
        {"https://example.com/example.com/x", "example.com", "example.com", {{8, 11}, {20, 11}}},
        {"https://example.com.evil.net/", "example.com", "example.com", {{8, 11}}},
        {"https://user@example.com:8443/?q#f", "example.com", "example.com", {{13, 11}}},
        {"https://bücher.de/", "xn--bcher-kva.de", "bücher.de", {{8, 9}}},
        {"https://xn--bcher-kva.de/", "xn--bcher-kva.de", "bücher.de", {{8, 16}}},
        {"https://example.com/", "", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(HoldWindow::hostRanges(c.text, c.host, c.unicodeHost)), c.expected) << c.text.toStdString();
    }
}

TEST(HoldWindowText, PunycodeLabelsAtLabelStartsOnly) {
    struct Case {
        QString text;
        Ranges expected;
    };
    const std::vector<Case> cases = {
        {"https://xn--pple-43d.com/", {{8, 12}}},
        {"https://XN--PPLE-43D.com/", {{8, 12}}},
        {"https://abcxn--pple.com/", {}},
        {"https://shop.xn--p1ai/", {{13, 8}}},
        {"xn--abc", {{0, 7}}},
        {"https://u@xn--abc.example/", {{10, 7}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HoldWindow::punycodeHighlightRanges(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(HoldWindowText, LookAlikeCharactersAreSingleScalarsAboveASCII) {
    struct Case {
        QString text;
        Ranges expected;
    };
    const std::vector<Case> cases = {
        {QString::fromUtf8("https://\u0430pple.com/"), {{8, 1}}},          // Cyrillic a
        {QString::fromUtf8("https://example.com/p\u0430th"), {{21, 1}}},   // in the path too
        {QString::fromUtf8("https://\u03BFpen.example/"), {{8, 1}}},       // Greek omicron
        {"https://apple.com/", {}},                                        // ASCII never
        {QString::fromUtf8("https://cafe\u0301.example/"), {}},            // base + combining mark
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HoldWindow::lookalikeRanges(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(HoldWindowText, DomainNamesInProse) {
    struct Case {
        QString text;
        Ranges expected;
    };
    const std::vector<Case> cases = {
        {"Visit paypal.com.", {{6, 10}}},
        {"secure-login.example.net is on the list", {{0, 24}}},
        {"A bare word is not a domain", {}},
        {"a.b is too short", {}},
        {"Both a.example and B.EXAMPLE.org", {{5, 9}, {19, 13}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HoldWindow::domainRanges(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(HoldWindowText, HighlightedAddressMarksHostPunycodeAndLookAlikes) {
    test::kitApp();
    DissectedURL link;
    link.original = "https://xn--pple-43d.com/p\xD0\xB0th";
    link.host = "xn--pple-43d.com";
    link.unicodeHost = "\xD0\xB0pple.com";
    const AttributedText text = HoldWindow::highlightedURL(link);
    EXPECT_EQ(text.lineBreak(), AttributedText::LineBreak::characterWrap);
    EXPECT_EQ(text.runAt(0)->color, Theme::inkMute);
    EXPECT_EQ(text.runAt(8)->color, Theme::danger) << "the punycode label wins over the host colour";
    EXPECT_EQ(text.runAt(21)->color, Theme::ink) << "the rest of the host";
    EXPECT_EQ(text.runAt(21)->font.weight(), QFont::DemiBold);
    EXPECT_EQ(text.runAt(26)->color, Theme::danger) << "the Cyrillic letter in the path";
    EXPECT_EQ(text.runAt(25)->color, Theme::inkMute);
}

TEST(HoldWindowText, ActionTitlesAndDomainsAreEmphasised) {
    test::kitApp();
    const QString note = "Go Back here. Go Back there. Open Anyway once.";
    const AttributedText actions = HoldWindow::emphasisingActions(note, Fonts::system(11.5), Theme::inkSoft, Theme::ink);
    for (int position : {0, 14, 29}) {
        EXPECT_EQ(actions.runAt(position)->color, Theme::ink) << position;
        EXPECT_EQ(actions.runAt(position)->font.weight(), QFont::DemiBold) << position;
    }
    EXPECT_EQ(actions.runAt(8)->color, Theme::inkSoft);

    const AttributedText domains =
        HoldWindow::emphasisingDomains("See paypal.com now.", Fonts::system(13), Theme::ink);
    EXPECT_EQ(domains.runAt(4)->font.weight(), QFont::DemiBold);
    EXPECT_EQ(domains.runAt(0)->font.weight(), QFont::Normal);
    EXPECT_EQ(domains.runAt(14)->font.weight(), QFont::Normal) << "the full stop is not part of the domain";
}

TEST(HoldWindowText, ConsequenceNoteOffersTrustOnlyWhenAsked) {
    const auto [withTrust, caveat] = HoldWindow::consequenceParts(true);
    const auto [withoutTrust, sameCaveat] = HoldWindow::consequenceParts(false);
    EXPECT_EQ(withoutTrust, "Go Back opens nothing. Open Anyway opens just this link.");
    EXPECT_EQ(withTrust, withoutTrust + " Trust This Domain opens it and bypasses future heuristic findings for this domain.");
    EXPECT_EQ(caveat, sameCaveat);
    EXPECT_TRUE(caveat.startsWith("A signed known-bad match"));
}

TEST(HoldWindowText, ControlAndBidiCharactersShowVisiblyAndKeepTheirStyle) {
    test::kitApp();
    AttributedText text(QString::fromUtf8("https://a.example/\u202Eexe.txt\u0007"), Fonts::monospaced(13), Theme::inkMute);
    text.setColor(18, 1, Theme::danger);
    const AttributedText shown = HoldWindow::visibleText(text);
    EXPECT_EQ(shown.plainText(), QString::fromUtf8("https://a.example/<U+202E>exe.txt\u2407"));
    EXPECT_EQ(shown.runAt(18)->color, Theme::danger);
    EXPECT_EQ(shown.runAt(25)->color, Theme::danger);
    EXPECT_EQ(shown.runAt(26)->color, Theme::inkMute);
}

}  // namespace
}  // namespace gw
