// The Flight Check report view on real widgets: the order and wording of every line of a full
// report, the untrusted and inconclusive notes, the sections that drop or show their empty text,
// outside text shown plainly and visibly, long evidence cut at eight lines, and the screenshot
// shown only when it decodes as declared.
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestImages.h"
#include "tests/ui/flightcheck/FlightCheckReportSamples.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/flightcheck/FlightCheckReportView.h"
#include "ui/flightcheck/FlightCheckScreenshotView.h"
#include "ui/flightcheck/FlightCheckTextLine.h"
#include "ui/kit/Theme.h"

namespace gw {
namespace {

using namespace FlightCheck;
using Style = FlightCheckTextLine::Style;

// One line of the view reduced to what a reader would notice: its kind and its text. The defaulted
// comparison lets a whole view be checked against a list in one step.
struct Line {
    char kind;  // H headline, h heading, b body, e evidence, s scope note, i image
    QString text;
    bool operator==(const Line&) const = default;
};

// GoogleTest finds this function by argument lookup, so it must stay in the namespace of Line.
// Without it a failed comparison would print raw bytes instead of the text.
void PrintTo(const Line& line, std::ostream* out) { *out << line.kind << " \"" << line.text.toStdString() << '"'; }

// There is no default case, so a compiler can warn when a new style is not handled.
char kindOf(Style style) {
    switch (style) {
    case Style::headline: return 'H';
    case Style::heading: return 'h';
    case Style::body: return 'b';
    case Style::evidence: return 'e';
    case Style::scopeNote: return 's';
    }
    // The question mark matches no expected line, so an unknown style makes a comparison fail
    // instead of passing as something else.
    return '?';
}

class FlightCheckReportViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::kitApp();
        host_ = std::make_unique<QWidget>();
        // The host widget owns the layout, which is why a plain pointer is enough here.
        layout_ = new QVBoxLayout(host_.get());
    }

    std::vector<Line> render(const Report& report, const std::optional<Provenance>& provenance = std::nullopt,
                             const std::vector<Artifact>& artifacts = {}) {
        // The lines of an earlier render are removed first, so a test can render repeatedly.
        // Deleting a layout item does not delete its widget, so both are deleted, the widget first
        // because it is reached through the item. takeAt(0) returns null once the layout is empty,
        // which ends the loop.
        while (QLayoutItem* item = layout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // The progress is derived from the same report, so the tests vary the report, provenance
        // and artifacts only.
        FlightCheckReportView::render(*layout_, report, test::progressOf(report), provenance, artifacts);
        std::vector<Line> lines;
        for (int i = 0; i < layout_->count(); ++i) {
            QWidget* widget = layout_->itemAt(i)->widget();
            if (auto* line = qobject_cast<FlightCheckTextLine*>(widget)) {
                // The full text is taken, not the shown one, so a line cut for length still
                // compares as a whole.
                lines.push_back({kindOf(line->style()), line->fullText()});
            } else if (auto* image = qobject_cast<FlightCheckScreenshotView*>(widget)) {
                // This is the size of the decoded picture, for example "40x30", not the size at
                // which it is drawn.
                lines.push_back({'i', QStringLiteral("%1x%2").arg(image->image().width()).arg(image->image().height())});
            } else {
                // Anything else, including a spacer that has no widget, is recorded rather than
                // skipped, so an unexpected item shifts or breaks the comparison.
                lines.push_back({'?', {}});
            }
        }
        return lines;
    }

    template <typename T>
    std::vector<T*> widgets() const {
        // The search goes through layout_ and not through the host, so it still works after a test
        // has moved the layout into another widget. The pointers last until the next render(),
        // which deletes the widgets.
        std::vector<T*> found;
        for (int i = 0; i < layout_->count(); ++i) {
            if (auto* widget = qobject_cast<T*>(layout_->itemAt(i)->widget())) found.push_back(widget);
        }
        return found;
    }

    static bool has(const std::vector<Line>& lines, const QString& text) {
        // The whole text must match. Asking for "Sanitized screenshot" is therefore not satisfied
        // by the stage line "Sanitized screenshot: complete".
        return std::any_of(lines.begin(), lines.end(), [&](const Line& line) { return line.text == text; });
    }
    static long indexOf(const std::vector<Line>& lines, const QString& text) {
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const Line& line) { return line.text == text; });
        // The result is the first match, or -1 when there is none, so callers check it for being
        // at least 0 before they use it to reach neighbouring lines.
        return found == lines.end() ? -1 : long(found - lines.begin());
    }

    static Report trusted(Assessment assessment) {
        // The trust comes from fullReport() and is not set here; a test that wants it gone calls
        // withClassificationTrusted(false) on the result.
        Report report = test::fullReport();
        report.assessment = assessment;
        return report;
    }

    std::unique_ptr<QWidget> host_;
    QVBoxLayout* layout_ = nullptr;
};

const QString inconclusiveNote = QStringLiteral(
    "No conclusion was possible from this visit. Review the incomplete or limited stages below before deciding what to "
    "do.");
const QString untrustedNote = QStringLiteral(
    "Glintwatch could not match every reported indicator and artifact to this app’s pinned inspection profile. The "
    "evidence is shown, but the local assessment is inconclusive.");
const QString unavailableScreenshot = QStringLiteral(
    "The screenshot artifact was unavailable or failed local authentication and raster validation.");

TEST_F(FlightCheckReportViewTest, FullReportInOrder) {
    // The list turns codes into wording, so it is the place to update when either changes. For
    // example, the limitation "timeout" in stage "ocr" becomes "its time limit was reached" during
    // "Screenshot text recognition", and the hop kind "server_redirect" becomes "server redirect".
    // Nested headings have the same kind as main ones, which is why two can follow each other.
    const std::vector<Line> expected = {
        {'H', "High concern observed"},
        {'s', "This describes what one isolated browser observed in one visit. It is not proof that the page is safe."},
        {'h', "Lifecycle"},
        {'b', "Run: report assembled · Contact: destination contact observed"},
        {'h', "Verified visit provenance"},
        {'b', "Accepted: 2026-12-14T10:00:00Z · Reported: 2026-12-14T10:00:09Z"},
        {'b', "Navigation committed: 2026-12-14T10:00:02Z"},
        {'b', "Destination contact observed: 2026-12-14T10:00:03Z"},
        {'b', "Browser image: chromium-131 · Ruleset: rules-5 · Stage manifest: stages-3"},
        {'b', "Processor manifest: pm-1.4.0 · Launch profile: profile-7"},
        {'h', "Findings"},
        {'b', "High: The page requested a wallet seed phrase or recovery words."},
        {'b', "Medium: The page loaded an active resource over an insecure transport."},
        {'h', "Context observed"},
        {'b', "A credential form was present."},
        {'b', "Unrecognized contextual evidence (odd_context)."},
        {'h', "Stages"},
        {'b', "DNS: complete"},
        {'b', "TLS: complete"},
        {'b', "Navigation: complete"},
        {'b', "Response headers: complete"},
        {'b', "Page rendering: complete"},
        {'b', "DOM and page text: complete"},
        {'b', "Screenshot text recognition: limited"},
        {'b', "Forms: complete"},
        {'b', "Network activity: complete"},
        {'b', "Browser behavior: complete"},
        {'b', "Downloads: complete"},
        {'b', "Sanitized screenshot: complete"},
        {'h', "Limitations"},
        {'b', "The visit (its time limit was reached) was limited during Screenshot text recognition."},
        {'h', "Observed evidence"},
        {'h', "Redirect and navigation chain"},
        {'b', "Hop 1 · initial navigation · HTTP 301"},
        {'e', "http://example.test/start"},
        {'b', "Hop 2 · server redirect · HTTP 200"},
        {'e', "https://example.test/login?next=/wallet"},
        {'h', "Final address"},
        {'e', "https://example.test/login?next=/wallet"},
        {'h', "DNS resolutions"},
        {'e', "example.test"},
        {'e', "192.0.2.10 · TTL 300 seconds"},
        {'e', "2001:db8::10 · TTL 60 seconds"},
        {'h', "TLS evidence"},
        {'e', "https://example.test"},
        {'b', "Identity valid · protocol TLS 1.3"},
        {'b', "Certificate subject: CN=example.test"},
        {'b', "Certificate issuer: CN=Test Issuing CA"},
        {'e', "example.test"},
        {'e', "www.example.test"},
        {'h', "Final response"},
        {'b', "HTTP 200 · text/html; charset=utf-8"},
        {'b', "CSP present · frame protection deny · HSTS present"},
        {'h', "Page identity"},
        {'b', "Render status: rendered"},
        {'b', "Title shown: Wallet sign-in"},
        {'b', "Declared language: en"},
        {'b', "Brand claim shown: ExampleWallet"},
        {'b', "Analyzed: DOM yes · visible text yes · OCR no · frames yes"},
        {'h', "Forms presented"},
        {'b', "Fields: email, password · method POST"},
        {'h', "Form action origin"},
        {'e', "https://collect.example.test"},
        {'h', "Origins contacted"},
        {'e', "https://cdn.example.test"},
        {'b', "12 requests · 900 transferred bytes · script, stylesheet"},
        {'h', "Browser behavior codes"},
        {'e', "clipboard_write_attempt"},
        {'h', "Attempted downloads"},
        {'b', "setup.exe · application/x-msdownload · 512 bytes · blocked"},
        {'e', QString(64, QLatin1Char('b'))},
        {'h', "Sanitized screenshot"},
        {'i', "40x30"},
        {'b', "40 × 30 pixels · authenticated image/png"},
    };
    const Report report = test::fullReport();
    // Comparing whole lists means that a missing, extra, moved or restyled line fails, not just a
    // changed text.
    EXPECT_EQ(render(report, test::fullProvenance(), {test::pngArtifact("shot-1", 40, 30)}), expected);
    // Rendering the same report again gives the same view.
    EXPECT_EQ(render(report, test::fullProvenance(), {test::pngArtifact("shot-1", 40, 30)}), expected);
}

TEST_F(FlightCheckReportViewTest, UntrustedHighConcernIsInconclusiveWithBothNotesAndNoSeverity) {
    // The report still claims high concern, but without trust in the classification the headline
    // must not repeat it.
    const Report report = trusted(Assessment::highConcern).withClassificationTrusted(false);
    const auto lines = render(report);
    EXPECT_EQ(lines.front(), (Line{'H', "Inconclusive"}));
    const long first = indexOf(lines, inconclusiveNote);
    const long second = indexOf(lines, untrustedNote);
    const long findings = indexOf(lines, "Findings");
    ASSERT_GE(first, 0);
    // The two notes stand next to each other, directly before "Findings". Only the first position
    // is checked for -1, because a missing second or third one cannot equal a number above 0.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(findings, second + 1);
    // Both codes have wording of their own in the full report. Without trust that wording is
    // withheld too, and the raw code is quoted in its place.
    EXPECT_EQ(lines[size_t(findings + 1)].text,
              "Unrecognized indicator evidence (seed_phrase_request). Its remote severity is not trusted; the local "
              "assessment is inconclusive.");
    EXPECT_EQ(lines[size_t(findings + 2)].text,
              "Unrecognized indicator evidence (mixed_content_active_resource). Its remote severity is not trusted; the "
              "local assessment is inconclusive.");
    // The severity words must be gone from the whole view, not only from the findings.
    for (const Line& line : lines) EXPECT_FALSE(line.text.startsWith("High:") || line.text.startsWith("Medium:"));
    // The evidence is all there.
    EXPECT_TRUE(has(lines, "Title shown: Wallet sign-in"));
}

TEST_F(FlightCheckReportViewTest, NotesFollowTheAssessmentAndTheTrust) {
    struct Case {
        Assessment assessment;
        bool trusted;
        const char* headline;
        bool inconclusive;
        bool untrusted;
    };
    // The inconclusive note follows the assessment after trust is applied, the other note follows
    // trust alone. An untrusted "caution" therefore has the headline "Inconclusive" and both
    // notes, while a trusted "inconclusive" has only the first.
    for (const Case& c : {Case{Assessment::inconclusive, true, "Inconclusive", true, false},
                          Case{Assessment::caution, true, "Caution", false, false},
                          Case{Assessment::caution, false, "Inconclusive", true, true},
                          Case{Assessment::noNamedIndicators, true, "No named indicators observed in this visit", false,
                               false}}) {
        const auto lines = render(trusted(c.assessment).withClassificationTrusted(c.trusted));
        EXPECT_EQ(lines.front().text, c.headline);
        EXPECT_EQ(has(lines, inconclusiveNote), c.inconclusive) << c.headline;
        EXPECT_EQ(has(lines, untrustedNote), c.untrusted) << c.headline;
    }
}

TEST_F(FlightCheckReportViewTest, EmptySectionsAndTheirTexts) {
    Report report = trusted(Assessment::noNamedIndicators);
    report.findings.clear();
    report.observations.clear();
    report.limitations.clear();
    report.evidence.redirects.clear();
    report.evidence.finalURL.clear();
    report.evidence.dnsResolutions.clear();
    report.evidence.tlsConnections.clear();
    // A status of 0 stands for no response. The content type is still set in the report, yet it is
    // not shown without a status, while the line about the security headers stays.
    report.evidence.finalResponse.status = 0;
    report.evidence.finalResponse.securityHeaders.strictTransportSecurity = false;
    report.evidence.page.title.clear();
    report.evidence.page.language.clear();
    report.evidence.page.brandClaims.clear();
    // The analysis flags are cleared along with the lists. That makes the view say the analysis
    // was incomplete, which is not the same as having looked and found nothing.
    report.evidence.formsAnalyzed = false;
    report.evidence.forms.clear();
    report.evidence.contactedOrigins.clear();
    report.evidence.behaviorAnalysis = {false, {}};
    report.evidence.downloadAnalysis = {false, {}};
    report.evidence.screenshotArtifactID.reset();
    auto lines = render(report);

    const long findings = indexOf(lines, "Findings");
    ASSERT_GE(findings, 0);
    // Without provenance the lifecycle line is followed directly by "Findings".
    EXPECT_EQ(lines[size_t(findings - 1)].text, "Run: report assembled · Contact: destination contact observed");
    EXPECT_EQ(lines[size_t(findings + 1)], (Line{'b', "No named indicators were observed in this visit."}));
    // The stages follow at once, so the sentence about no indicators is the only line under
    // "Findings".
    EXPECT_EQ(lines[size_t(findings + 2)], (Line{'h', "Stages"}));
    // These headings must vanish with their content. The names compare as whole lines, so the
    // stage lines that begin with similar words do not count.
    for (const char* absent : {"Verified visit provenance", "Context observed", "Limitations",
                               "Redirect and navigation chain", "Final address", "DNS resolutions", "TLS evidence",
                               "Forms presented", "Origins contacted", "Browser behavior codes", "Attempted downloads",
                               "Sanitized screenshot"})
        EXPECT_FALSE(has(lines, absent)) << absent;

    const long evidence = indexOf(lines, "Observed evidence");
    // The comparison runs to the last line of the view, so anything added after the screenshot
    // sentence would fail.
    const std::vector<Line> tail(lines.begin() + evidence, lines.end());
    const std::vector<Line> expected = {
        {'h', "Observed evidence"},
        {'b', "No redirect hop was included in the report."},
        {'h', "Final response"},
        {'b', "No final HTTP response was recorded."},
        {'b', "CSP present · frame protection deny · HSTS absent"},
        {'h', "Page identity"},
        {'b', "Render status: rendered"},
        {'b', "Analyzed: DOM yes · visible text yes · OCR no · frames yes"},
        {'h', "Form analysis was incomplete."},
        {'h', "Browser behavior analysis was incomplete."},
        {'h', "Download analysis was incomplete."},
        {'b', "Screenshot evidence was not included."},
    };
    EXPECT_EQ(tail, expected);

    // Any other assessment without findings reads as insufficient evidence.
    report.assessment = Assessment::caution;
    lines = render(report);
    EXPECT_TRUE(has(lines, "No finding is shown because the available evidence was not sufficient for a conclusion."));
}

// A hop the scanner saw no status for (a client redirect) shows none, never "HTTP 0".
TEST_F(FlightCheckReportViewTest, AHopWithoutAStatusShowsNone) {
    Report report = test::fullReport();
    report.evidence.redirects = {{"http://example.test/start", "initial", 302},
                                 {"https://example.test/next", "client_redirect", 0}};
    const auto lines = render(report);
    EXPECT_TRUE(has(lines, QStringLiteral("Hop 1 · initial navigation · HTTP 302")));
    EXPECT_TRUE(has(lines, QStringLiteral("Hop 2 · client redirect")));
    // The search covers parts of lines, so a zero status may not turn up inside a longer text
    // either.
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const Line& line) { return line.text.contains("HTTP 0"); }));
}

TEST_F(FlightCheckReportViewTest, ProvenanceWithoutTheOptionalMoments) {
    Provenance provenance = test::fullProvenance();
    provenance.navigationCommittedAt.reset();
    provenance.contactObservedAt.reset();
    const auto lines = render(test::fullReport(), provenance);
    const long heading = indexOf(lines, "Verified visit provenance");
    ASSERT_GE(heading, 0);
    // The line after the heading holds the accepted and reported times. With both optional moments
    // absent the browser line comes right after it, without an empty line in between.
    EXPECT_EQ(lines[size_t(heading + 2)].text, "Browser image: chromium-131 · Ruleset: rules-5 · Stage manifest: stages-3");
    EXPECT_FALSE(has(lines, "Navigation committed: 2026-12-14T10:00:02Z"));
    // Digests are left to the export.
    for (const Line& line : lines) EXPECT_FALSE(line.text.contains(QString(64, QLatin1Char('1'))));
}

TEST_F(FlightCheckReportViewTest, OutsideTextIsPlainAndVisible) {
    Report report = test::fullReport();
    // U+202E makes the text after it run right to left, so "gnp.exe" would look like "exe.png" on
    // screen. The markup must be shown as typed and not turn the name bold.
    report.evidence.page.title = "<b>Bank</b>\u202Egnp.exe";
    report.evidence.page.brandClaims = {"Pay\nPal"};
    report.evidence.tlsConnections[0].subject = "CN=\u2067evil\u2069";
    // Two kinds of replacement meet here: a direction mark is written as its code point, <U+200F>,
    // and a control character as its control picture, 01 as ␁. In the same way the newline in the
    // brand name becomes ␊, so one claim cannot look like two lines.
    report.evidence.finalURL = "https://example.test/\u200Fx\x01";
    const auto lines = render(report);
    EXPECT_TRUE(has(lines, "Title shown: <b>Bank</b><U+202E>gnp.exe"));
    EXPECT_TRUE(has(lines, "Brand claim shown: Pay␊Pal"));
    EXPECT_TRUE(has(lines, "Certificate subject: CN=<U+2067>evil<U+2069>"));
    EXPECT_TRUE(has(lines, "https://example.test/<U+200F>x␁"));
    for (FlightCheckTextLine* line : widgets<FlightCheckTextLine>()) {
        // The widget must treat the text as plain and keep it read-only, but the mouse can still
        // select it, so evidence can be copied.
        EXPECT_FALSE(line->acceptRichText());
        EXPECT_TRUE(line->isReadOnly());
        EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
        // What is shown is the text itself, markup included.
        if (line->fullText().startsWith("Title shown:")) {
            EXPECT_EQ(line->shownText(), line->fullText());
        }
    }
}

TEST_F(FlightCheckReportViewTest, LongEvidenceStopsAtEightLines) {
    Report report = test::fullReport();
    // The prefix has 21 characters, so the address has 6021 and is the one evidence line above the
    // 6000 that the loop below looks for.
    report.evidence.finalURL = "https://example.test/" + std::string(6000, 'x');
    // The long word has no space to break at, so it can only fit the column by being broken inside
    // the word.
    report.evidence.page.title = std::string(3000, 'w') + " end";
    render(report);
    QScrollArea scroll;
    QWidget* column = new QWidget;
    // Moving the layout also moves its widgets to the new column. That column belongs to the local
    // scroll area, so layout_ is not valid after the test body ends.
    column->setLayout(layout_);  // moves the lines into a real column
    host_->setLayout(new QVBoxLayout);
    scroll.setWidget(column);
    // The column now follows the width of the scroll area, which is what makes the lines wrap as
    // they would in a window.
    scroll.setWidgetResizable(true);
    scroll.resize(700, 590);
    test::showActive(scroll);

    bool sawLongEvidence = false;
    for (FlightCheckTextLine* line : widgets<FlightCheckTextLine>()) {
        // The scope note is exempt from the maximum width of the other lines.
        if (line->style() != Style::scopeNote) {
            EXPECT_LE(line->width(), FlightCheckTextLine::preferredMaximumWidth);
        }
        if (line->style() == Style::evidence && line->fullText().size() > 6000) {
            sawLongEvidence = true;
            EXPECT_TRUE(line->isTruncated());
            EXPECT_TRUE(line->shownText().endsWith(QStringLiteral("…")));
            const QFontMetricsF metrics(FlightCheckTextLine::fontFor(Style::evidence));
            // Together the two bounds pin the height to eight lines: at most eight line spacings,
            // rounded up, with two pixels to spare, and more than seven.
            EXPECT_LE(line->height(), std::ceil(metrics.lineSpacing() * 8) + 2);
            EXPECT_GT(line->height(), metrics.lineSpacing() * 7);
        } else if (line->fullText().startsWith("Title shown:")) {
            // A body line is never cut: all of it wraps.
            EXPECT_FALSE(line->isTruncated());
            EXPECT_EQ(line->shownText(), line->fullText());
        }
    }
    // Without this the loop would also pass if no line had been long enough to be checked.
    EXPECT_TRUE(sawLongEvidence);
}

TEST_F(FlightCheckReportViewTest, LinesRewrapWhenTheWindowNarrows) {
    Report report = test::fullReport();
    // Three words of 40 letters can be wrapped between words, so a narrower column needs more rows
    // without breaking a word.
    report.evidence.page.title = std::string(40, 'w') + " " + std::string(40, 'v') + " " + std::string(40, 'u');
    render(report);
    QScrollArea scroll;
    QWidget* column = new QWidget;
    column->setLayout(layout_);
    scroll.setWidget(column);
    scroll.setWidgetResizable(true);
    scroll.resize(700, 590);
    test::showActive(scroll);
    FlightCheckTextLine* title = nullptr;
    for (FlightCheckTextLine* line : widgets<FlightCheckTextLine>())
        if (line->fullText().startsWith("Title shown:")) title = line;
    ASSERT_NE(title, nullptr);
    const int wide = title->height();
    // The height has to be exactly what the text needs at this width, so no row is clipped and no
    // gap is left below.
    EXPECT_EQ(wide, title->heightForWidth(title->width()));

    scroll.resize(420, 590);
    // Handling the resize can post further layout events, so a second round is run to let those
    // settle before measuring.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_LT(title->width(), 420);
    // More rows are expected at the smaller width, and the check after it shows that the height
    // was worked out again and not just left too large.
    EXPECT_GT(title->height(), wide);
    EXPECT_EQ(title->height(), title->heightForWidth(title->width()));
    EXPECT_EQ(title->shownText(), title->fullText());
}

TEST_F(FlightCheckReportViewTest, LinesFollowTheAppearance) {
    // The test controls light and dark itself, so the result does not depend on the machine's
    // setting.
    auto appearance = test::controlAppearance({false, false});
    render(test::fullReport());
    // The widgets are fetched once and not rendered again, so the later checks show that existing
    // lines change colour in place.
    const auto lines = widgets<FlightCheckTextLine>();
    ASSERT_FALSE(lines.empty());
    const auto textColor = [](const FlightCheckTextLine* line) { return line->palette().color(QPalette::Text); };
    EXPECT_EQ(textColor(lines[0]), Theme::ink.resolved(AppearanceKind::light));
    EXPECT_EQ(textColor(lines[1]), Theme::inkSoft.resolved(AppearanceKind::light));  // the scope note
    appearance->state.dark = true;
    // Setting the state alone tells nobody; the change is announced by hand, as the platform would
    // do it.
    appearance->onChange();
    EXPECT_EQ(textColor(lines[0]), Theme::ink.resolved(AppearanceKind::dark));
    EXPECT_EQ(textColor(lines[1]), Theme::inkSoft.resolved(AppearanceKind::dark));
    // Light is restored so that the dark state does not linger after this test.
    appearance->state.dark = false;
    appearance->onChange();
}

// An empty shown means that the view must fall back to the sentence about the unavailable
// screenshot.
struct ScreenshotCase {
    const char* name;
    std::vector<Artifact> artifacts;
    std::optional<QSize> shown;
};

TEST_F(FlightCheckReportViewTest, ScreenshotOnlyWhenItDecodesAsDeclared) {
    const Artifact shot = test::pngArtifact("shot-1", 40, 30);
    Artifact jpegAsPNG = shot;
    jpegAsPNG.data = test::jpegImage(40, 30);
    Artifact pngAsJPEG = shot;
    pngAsJPEG.descriptor.mediaType = "image/jpeg";
    Artifact jpeg = shot;
    // Only the data and the media type change, while the byte count and digest stay those of the
    // PNG. The picture is still expected, so the view does not check these two itself.
    jpeg.data = test::jpegImage(40, 30);
    jpeg.descriptor.mediaType = "image/jpeg";
    Artifact gif = shot;
    gif.descriptor.mediaType = "image/gif";
    Artifact wrongSize = shot;
    // The image is really 40 wide, so a difference of one pixel is enough to reject it.
    wrongSize.pixelWidth = 41;
    Artifact lyingHeader = test::pngArtifact("shot-1", 40, 30);
    // The JPEG header and the declared size both say 100 by 100, while the data was made as 40 by
    // 30. Comparing the header with the declaration would pass, so only decoding the image can
    // expose this.
    lyingHeader.data = test::jpegDeclaringSize(test::jpegImage(40, 30), 100, 100);
    lyingHeader.descriptor.mediaType = "image/jpeg";
    lyingHeader.pixelWidth = lyingHeader.pixelHeight = 100;
    Artifact headerOnly = shot;
    // The header and the declaration agree on 2000 by 2000, but there is nothing to decode behind
    // them.
    headerOnly.data = test::pngHeaderOnly(2000, 2000);
    headerOnly.pixelWidth = headerOnly.pixelHeight = 2000;
    Artifact huge = shot;
    // This declares 4096 × 4096 = 16,777,216 pixels, again with a matching header.
    huge.data = test::pngHeaderOnly(4096, 4096);
    huge.pixelWidth = huge.pixelHeight = 4096;
    Artifact animated = shot;
    animated.data = test::animatedPNG(40, 30);
    Artifact trailing = shot;
    // The picture itself is intact and would decode; the four extra bytes after its end are the
    // only reason to refuse it.
    trailing.data += "more";
    Artifact garbage = shot;
    garbage.data = "not an image";
    Artifact otherID = shot;
    // The image is good, but the report names "shot-1", so it must not be used in its place.
    otherID.descriptor.id = "shot-2";

    const std::vector<ScreenshotCase> cases = {
        {"png", {shot}, QSize(40, 30)},
        {"jpeg", {jpeg}, QSize(40, 30)},
        {"first of two with the identifier", {otherID, test::pngArtifact("shot-1", 20, 10), shot}, QSize(20, 10)},
        {"none with the identifier", {otherID}, std::nullopt},
        {"no artifacts", {}, std::nullopt},
        {"JPEG bytes declared PNG", {jpegAsPNG}, std::nullopt},
        {"PNG bytes declared JPEG", {pngAsJPEG}, std::nullopt},
        {"media type neither PNG nor JPEG", {gif}, std::nullopt},
        {"declared width differs", {wrongSize}, std::nullopt},
        {"header declaring another size than the data", {lyingHeader}, std::nullopt},
        {"header without image data", {headerOnly}, std::nullopt},
        {"over the pixel bound", {huge}, std::nullopt},
        {"undecodable", {garbage}, std::nullopt},
        {"animated", {animated}, std::nullopt},
        {"bytes after the image", {trailing}, std::nullopt},
        // The first with the identifier is taken even when it fails; a later good one is not used.
        {"first with the identifier undecodable", {garbage, shot}, std::nullopt},
    };
    for (const ScreenshotCase& c : cases) {
        const auto lines = render(test::fullReport(), std::nullopt, c.artifacts);
        const long heading = indexOf(lines, "Sanitized screenshot");
        ASSERT_GE(heading, 0) << c.name;
        // The screenshot is the last section, so the number of lines is known: the heading plus a
        // picture and its caption, or the heading plus one sentence. A rejected image can
        // therefore not leave a picture behind next to the sentence.
        ASSERT_EQ(size_t(heading + 1 + (c.shown ? 2 : 1)), lines.size()) << c.name;
        if (c.shown) {
            EXPECT_EQ(lines[size_t(heading + 1)].text, QStringLiteral("%1x%2").arg(c.shown->width()).arg(c.shown->height()))
                << c.name;
            // The type is read from the first artifact of the case. In the case with several
            // artifacts that is not the one shown, but both are PNG, so the caption is the same.
            EXPECT_EQ(lines.back().text, QStringLiteral("%1 × %2 pixels · authenticated %3")
                                             .arg(c.shown->width())
                                             .arg(c.shown->height())
                                             .arg(QString::fromStdString(c.artifacts.front().descriptor.mediaType ==
                                                                                 "image/jpeg"
                                                                             ? "image/jpeg"
                                                                             : "image/png")))
                << c.name;
        } else {
            // The fallback is styled as a heading, unlike the body line used when the report names
            // no screenshot at all.
            EXPECT_EQ(lines.back(), (Line{'h', unavailableScreenshot})) << c.name;
        }
    }
}

TEST_F(FlightCheckReportViewTest, ScreenshotScalesDownOnlyWithinTheColumn) {
    render(test::fullReport(), std::nullopt, {test::pngArtifact("shot-1", 1600, 1000)});
    const auto images = widgets<FlightCheckScreenshotView>();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->accessibleName(), "Sanitized screenshot from the isolated visit");
    // The picture shrinks to the width and keeps its shape: 644 × 1000 / 1600 is 402.5, which
    // rounds to 403.
    EXPECT_EQ(images[0]->drawnSize(644), QSize(644, 403));
    // Here the width would allow 625 rows, but the height stops at 420, and 420 × 1600 / 1000
    // gives the width of 672.
    EXPECT_EQ(images[0]->drawnSize(1000), QSize(672, 420));  // height bound
    render(test::fullReport(), std::nullopt, {test::pngArtifact("shot-1", 200, 100)});
    // The second render deleted the earlier widgets, so the pointer in images is stale and the
    // view is looked up again.
    EXPECT_EQ(widgets<FlightCheckScreenshotView>()[0]->drawnSize(644), QSize(200, 100));  // never enlarged
}

}  // namespace
}  // namespace gw
