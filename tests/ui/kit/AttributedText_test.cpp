// Styled text: runs, wrapping at any character, line limits with a tail ellipsis, height for a
// width, and outside text shown plainly.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <cmath>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/Theme.h"

namespace gw {
namespace {

class AttributedTextTest : public ::testing::Test {
protected:
    void SetUp() override { test::controlAppearance(); }
    QFont body = Fonts::system(13);
    QFont bold = Fonts::system(13, QFont::Bold);
};

TEST_F(AttributedTextTest, RestylingARangeSplitsRuns) {
    AttributedText text(QStringLiteral("Opens example.com now"), body, Theme::ink);
    text.setAttributes(6, 11, bold, Theme::accent, 0.5);
    ASSERT_EQ(text.runs().size(), 3u);
    EXPECT_EQ(text.runs()[0].start, 0);
    EXPECT_EQ(text.runs()[0].length, 6);
    EXPECT_EQ(text.runs()[1].start, 6);
    EXPECT_EQ(text.runs()[1].length, 11);
    EXPECT_EQ(text.runs()[1].color, Theme::accent);
    EXPECT_EQ(text.runs()[1].font.weight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(text.runs()[1].kern, 0.5);
    EXPECT_EQ(text.runs()[2].start, 17);
    EXPECT_EQ(text.runs()[2].length, 4);
    EXPECT_EQ(text.runs()[2].color, Theme::ink);

    // Ranges are clamped; an empty or outside range changes nothing.
    text.setColor(18, 1000, Theme::danger);
    EXPECT_EQ(text.runs().back().color, Theme::danger);
    EXPECT_EQ(text.runs().back().start + text.runs().back().length, int(text.plainText().size()));
    const auto before = text.runs().size();
    text.setColor(100, 5, Theme::ink);
    text.setColor(3, 0, Theme::ink);
    text.setColor(-5, 2, Theme::ink);
    EXPECT_EQ(text.runs().size(), before);

    text.append(QStringLiteral("!"), bold, Theme::inkMute);
    EXPECT_EQ(text.plainText(), QStringLiteral("Opens example.com now!"));
    EXPECT_EQ(text.runAt(21)->color, Theme::inkMute);
}

TEST_F(AttributedTextTest, CharacterWrapBreaksInsideWordsAndHeightFollowsTheWidth) {
    const QString host = QStringLiteral("xn--80ak6aa92e.com.login.verify-account.example.net");
    AttributedText text(host, body, Theme::ink);
    text.setLineBreak(AttributedText::LineBreak::characterWrap);
    const double lineHeight = QFontMetricsF(body).height();
    const double natural = TextBlock::naturalWidth(text);
    EXPECT_NEAR(TextBlock::height(text, natural + 1, 0), lineHeight, 1.0);

    const int lines = TextBlock::lineCount(text, natural / 3 + 1);
    EXPECT_GE(lines, 3);
    EXPECT_LE(lines, 4);
    EXPECT_NEAR(TextBlock::height(text, natural / 3 + 1, 0), lines * lineHeight, lines * 1.0);

    AttributedLabel label(text);
    EXPECT_TRUE(label.hasHeightForWidth());
    EXPECT_EQ(label.heightForWidth(int(natural / 3 + 1)), int(std::ceil(TextBlock::height(text, natural / 3 + 1, 0))));
    EXPECT_EQ(label.plainText(), host);
}

TEST_F(AttributedTextTest, LineLimitEndsTheLastLineWithAnEllipsis) {
    AttributedText text(QStringLiteral("Some apps can instead open links in a built-in browser or use their own browser "
                                       "setting. Those links may not reach Glintwatch."),
                        body, Theme::inkSoft);
    const double width = 180;
    ASSERT_GT(TextBlock::lineCount(text, width), 2);
    const double lineHeight = QFontMetricsF(body).height();
    EXPECT_NEAR(TextBlock::height(text, width, 2), 2 * lineHeight, 2.0);
    const QString shown = TextBlock::visibleText(text, width, 2);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(text.plainText().startsWith(shown.chopped(1).trimmed().left(20)));
    EXPECT_LT(shown.size(), text.plainText().size());

    // Text that fits is shown whole, without an ellipsis.
    EXPECT_EQ(TextBlock::visibleText(text, 4000, 2), text.plainText());

    // A title truncated at the tail takes one line.
    AttributedText title = Theme::tightTitle(QStringLiteral("Make Glintwatch your default browser"), 21);
    const QString cut = TextBlock::visibleText(title, 120, 0);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    EXPECT_NEAR(TextBlock::height(title, 120, 0), QFontMetricsF(title.runs()[0].font).height(), 1.5);

    // The drawn ellipsis stays within the width.
    AttributedLabel label(title);
    label.resize(120, label.heightForWidth(120));
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label.render(&image);
    int rightmost = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) > 0) rightmost = std::max(rightmost, x);
    EXPECT_GT(rightmost, 60);
    EXPECT_LT(rightmost, 120);
}

TEST_F(AttributedTextTest, LabelPaintsRunsInTheirColours) {
    AttributedText text(QStringLiteral("██"), Fonts::system(20), Theme::ink);
    text.setColor(1, 1, Theme::danger);
    AttributedLabel label(text);
    label.resize(label.sizeHint());
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    label.render(&image);
    bool sawInk = false;
    bool sawDanger = false;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, image.height() / 2);
        sawInk = sawInk || pixel == Theme::ink.resolved(AppearanceKind::light).rgb();
        sawDanger = sawDanger || pixel == Theme::danger.resolved(AppearanceKind::light).rgb();
    }
    EXPECT_TRUE(sawInk);
    EXPECT_TRUE(sawDanger);
}

TEST(OutsideText, ControlAndBidiCharactersAreShownNotObeyed) {
    EXPECT_EQ(OutsideText::visible(u"paypal.com"), QStringLiteral("paypal.com"));
    EXPECT_EQ(OutsideText::visible(u"a\u202Egnp.exe"), QStringLiteral("a<U+202E>gnp.exe"));
    EXPECT_EQ(OutsideText::visible(u"line\nbreak\ttab"), QString::fromUtf16(u"line\u240Abreak\u2409tab"));
    EXPECT_EQ(OutsideText::visible(u"\u2066x\u2069\u200F\x7F\u0085"),
              QString::fromUtf16(u"<U+2066>x<U+2069><U+200F>\u2421<U+0085>"));
    EXPECT_EQ(OutsideText::visible(u"<b>bold</b> &amp;"), QStringLiteral("<b>bold</b> &amp;"));
    EXPECT_EQ(OutsideText::visible(u"b\u00FCcher.example \U0001F600"), QString::fromUtf16(u"b\u00FCcher.example \U0001F600"));
}

}  // namespace
}  // namespace gw
