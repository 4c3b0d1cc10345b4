/*
 * Lays out a report as a column of text lines and at most one screenshot. render wraps the
 * window's layout in a Lines object and passes it from section to section; each appends at the
 * end, so the order of calls is the order on screen. Nothing is removed or remembered between
 * calls, so the layout must be emptied before a report is rendered anew. The effective assessment
 * is worked out once and steers the headline and the notes that depend on it. The screenshot goes
 * through its own checks before any pixel is shown.
 */
#include "ui/flightcheck/FlightCheckReportView.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QStringList>
#include <QVBoxLayout>

#include "protocol/FlightCheckRaster.h"
#include "stores/Localization.h"
#include "ui/flightcheck/FlightCheckScreenshotView.h"
#include "ui/flightcheck/FlightCheckTextLine.h"
#include "ui/flightcheck/FlightCheckWording.h"

namespace gw {

using namespace FlightCheck;

namespace {

using Style = FlightCheckTextLine::Style;

QString t(const char* english) { return QString::fromStdString(T(english)); }

template <typename... Args>
QString tf(const char* english, const Args&... args) {
    return QString::fromStdString(TF(english, args...));
}

// Brings translated wording back to std::string, the form in which texts are handed to tf as
// arguments.
std::string utf8(const QString& text) { return text.toStdString(); }

// The separator depends on whether anything has been written yet, not on the position: an empty
// first text leaves no comma, while "a", "" and "b" give "a, , b". An empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& texts) {
    std::string result;
    for (const std::string& text : texts) {
        if (!result.empty()) result += ", ";
        result += text;
    }
    return result;
}

std::string yesNo(bool value) { return utf8(value ? t("yes") : t("no")); }

// The decoded screenshot uses at most this much memory: the largest raster a report may carry
// (4,000,000 pixels) at four bytes a pixel, with room to spare.
constexpr int screenshotAllocationLimitMegabytes = 32;

// Appends the lines of one report to the window's column, in order. Every text from the report
// goes into a line as plain text; the line makes hidden characters visible.
class Lines {
public:
    // Keeps a reference to the layout, so the object must not outlive it; render uses it only as a
    // local.
    Lines(QVBoxLayout& content, int width) : content_(content), width_(width) {}

    void headline(const QString& text) { add(text, Style::headline); }
    void heading(const QString& text) { add(text, Style::heading); }
    void body(const QString& text) { add(text, Style::body); }
    void evidence(const std::string& text) { add(QString::fromStdString(text), Style::evidence); }
    void scopeNote(const QString& text) { add(text, Style::scopeNote); }
    void image(const QImage& image) {
        // No parent is passed; once the layout belongs to a widget, addWidget makes that widget
        // the parent, which then deletes the view. The same holds for the text lines below.
        content_.addWidget(new FlightCheckScreenshotView(image, width_), 0, Qt::AlignLeft);
    }

private:
    // Lines held to the reading column keep the window's left edge however wide it is.
    void add(const QString& text, Style style) {
        content_.addWidget(new FlightCheckTextLine(text, style, width_), 0, Qt::AlignLeft);
    }

    QVBoxLayout& content_;
    // Shared by text lines and screenshot, so both are held to the same column.
    int width_;
};

void renderProvenance(Lines& lines, const Provenance& provenance) {
    lines.heading(t("Verified visit provenance"));
    lines.body(tf("Accepted: %@ · Reported: %@", provenance.acceptedAt, provenance.reportedAt));
    // The two times that may be missing get a line only when present; nothing is written in place
    // of a missing one.
    if (provenance.navigationCommittedAt)
        lines.body(tf("Navigation committed: %@", *provenance.navigationCommittedAt));
    if (provenance.contactObservedAt)
        lines.body(tf("Destination contact observed: %@", *provenance.contactObservedAt));
    lines.body(tf("Browser image: %@ · Ruleset: %@ · Stage manifest: %@", provenance.browserVersion,
                  provenance.rulesetVersion, provenance.stageManifestVersion));
    lines.body(tf("Processor manifest: %@ · Launch profile: %@", provenance.processorManifestVersion,
                  provenance.profileVersion));
}

void renderRedirects(Lines& lines, const Evidence& evidence) {
    // An empty chain is stated in words, so that a missing section cannot be mistaken for one that
    // was left out.
    if (evidence.redirects.empty()) {
        lines.body(t("No redirect hop was included in the report."));
        return;
    }
    lines.heading(t("Redirect and navigation chain"));
    long long number = 0;
    for (const NavigationHop& hop : evidence.redirects) {
        // A hop without a status (a client redirect, one that never answered) shows none.
        const std::string kind = utf8(FlightCheckWording::navigationKindName(hop.kind));
        // Raised before use, so numbering starts at 1. Two hops with statuses 302 and 0 read "Hop
        // 1", its kind and "HTTP 302", then "Hop 2" and its kind alone. The address of each hop
        // follows on its own evidence line.
        ++number;
        if (hop.status != 0) {
            lines.body(tf("Hop %d · %@ · HTTP %d", number, kind, hop.status));
        } else {
            lines.body(tf("Hop %d · %@", number, kind));
        }
        lines.evidence(hop.url);
    }
}

void renderConnections(Lines& lines, const Evidence& evidence) {
    // Unlike the redirects, empty DNS and TLS lists leave no trace, not even a heading.
    if (!evidence.dnsResolutions.empty()) {
        lines.heading(t("DNS resolutions"));
        for (const DNSResolution& resolution : evidence.dnsResolutions) {
            lines.evidence(resolution.hostname);
            for (const DNSAnswer& answer : resolution.answers)
                lines.evidence(TF("%@ · TTL %u seconds", answer.address, answer.ttlSeconds));
        }
    }
    if (!evidence.tlsConnections.empty()) {
        lines.heading(t("TLS evidence"));
        for (const TLSEvidence& connection : evidence.tlsConnections) {
            lines.evidence(connection.origin);
            lines.body(tf("Identity %@ · protocol %@", utf8(FlightCheckWording::certificateName(connection.status)),
                          connection.protocol));
            // An empty subject or issuer is skipped, so no label stands without a value. The names
            // from the certificate each get an evidence line of their own.
            if (!connection.subject.empty()) lines.body(tf("Certificate subject: %@", connection.subject));
            if (!connection.issuer.empty()) lines.body(tf("Certificate issuer: %@", connection.issuer));
            for (const std::string& name : connection.dnsNames) lines.evidence(name);
        }
    }
}

void renderResponseAndPage(Lines& lines, const Evidence& evidence) {
    const FinalResponse& response = evidence.finalResponse;
    lines.heading(t("Final response"));
    // Status 0 stands for no recorded response, as it does for a redirect hop. The line on
    // security headers below is written in either case.
    if (response.status != 0) {
        lines.body(tf("HTTP %d · %@", response.status, response.contentType));
    } else {
        lines.body(t("No final HTTP response was recorded."));
    }
    const SecurityHeaders& headers = response.securityHeaders;
    lines.body(tf("CSP %@ · frame protection %@ · HSTS %@", headers.contentSecurityPolicy, headers.frameProtection,
                  utf8(headers.strictTransportSecurity ? t("present") : t("absent"))));

    const PageIdentity& page = evidence.page;
    lines.heading(t("Page identity"));
    lines.body(tf("Render status: %@", page.renderStatus));
    if (!page.title.empty()) lines.body(tf("Title shown: %@", page.title));
    if (!page.language.empty()) lines.body(tf("Declared language: %@", page.language));
    for (const std::string& claim : page.brandClaims) lines.body(tf("Brand claim shown: %@", claim));
    // Tells which parts of the page were analyzed, so the reader can judge whether a missing title
    // or brand claim means that none was there or that nobody looked.
    lines.body(tf("Analyzed: DOM %@ · visible text %@ · OCR %@ · frames %@", yesNo(page.domAnalyzed),
                  yesNo(page.visibleTextAnalyzed), yesNo(page.ocrAnalyzed), yesNo(page.framesAnalyzed)));
}

void renderActivity(Lines& lines, const Evidence& evidence) {
    // The notice and the list are independent. An incomplete analysis that still found one form
    // shows both; a complete one that found none shows neither. Behavior and downloads below
    // follow the same pattern.
    if (!evidence.formsAnalyzed) lines.heading(t("Form analysis was incomplete."));
    if (!evidence.forms.empty()) {
        lines.heading(t("Forms presented"));
        for (const FormEvidence& form : evidence.forms) {
            // The method is set in capitals for display only, so "post" reads "POST"; the field
            // kinds are joined into one line.
            lines.body(tf("Fields: %@ · method %@", joined(form.fieldKinds),
                          utf8(QString::fromStdString(form.declaredMethod).toUpper())));
            lines.heading(t("Form action origin"));
            lines.evidence(form.actionOrigin);
        }
    }
    if (!evidence.contactedOrigins.empty()) {
        lines.heading(t("Origins contacted"));
        for (const OriginEvidence& origin : evidence.contactedOrigins) {
            lines.evidence(origin.origin);
            lines.body(tf("%d requests · %lld transferred bytes · %@", origin.requestCount, origin.transferredBytes,
                          joined(origin.resourceTypes)));
        }
    }
    const BehaviorAnalysis& behavior = evidence.behaviorAnalysis;
    if (!behavior.analyzed) lines.heading(t("Browser behavior analysis was incomplete."));
    if (!behavior.codes.empty()) {
        lines.heading(t("Browser behavior codes"));
        for (const std::string& code : behavior.codes) lines.evidence(code);
    }
    const DownloadAnalysis& downloads = evidence.downloadAnalysis;
    if (!downloads.analyzed) lines.heading(t("Download analysis was incomplete."));
    if (!downloads.attempts.empty()) {
        lines.heading(t("Attempted downloads"));
        for (const AttemptedDownload& attempt : downloads.attempts) {
            lines.body(tf("%@ · %@ · %lld bytes · %@", attempt.name, attempt.mediaType, attempt.bytes,
                          utf8(FlightCheckWording::downloadDispositionName(attempt.disposition))));
            lines.evidence(attempt.sha256);
        }
    }
}

void renderEvidence(Lines& lines, const Evidence& evidence) {
    lines.heading(t("Observed evidence"));
    renderRedirects(lines, evidence);
    // The final address may be empty, and then its heading is left out too.
    if (!evidence.finalURL.empty()) {
        lines.heading(t("Final address"));
        lines.evidence(evidence.finalURL);
    }
    renderConnections(lines, evidence);
    renderResponseAndPage(lines, evidence);
    renderActivity(lines, evidence);
}

// There are three outcomes: no identifier in the report, an identifier whose image cannot be
// shown, and the image with its size. An artifact that is missing and one that fails its checks
// share one message.
void renderArtifactEvidence(Lines& lines, const Report& report, const std::vector<Artifact>& artifacts) {
    const std::optional<std::string>& id = report.evidence.screenshotArtifactID;
    if (!id) {
        lines.body(t("Screenshot evidence was not included."));
        return;
    }
    lines.heading(t("Sanitized screenshot"));
    // The first artifact with the identifier, and only that one.
    const Artifact* screenshot = nullptr;
    // If two artifacts carry the identifier, the second is not tried, even when the first fails to
    // decode.
    for (const Artifact& artifact : artifacts) {
        if (artifact.descriptor.id == *id) {
            screenshot = &artifact;
            break;
        }
    }
    const std::optional<QImage> image =
        screenshot ? FlightCheckReportView::decodedScreenshot(*screenshot) : std::nullopt;
    if (!image) {
        lines.heading(t("The screenshot artifact was unavailable or failed local authentication and raster "
                        "validation."));
        return;
    }
    lines.image(*image);
    // An image exists only if an artifact was found, so the pointer is not null here. The declared
    // size can be printed because decoding required the image to match it.
    lines.body(tf("%d × %d pixels · authenticated %@", screenshot->pixelWidth, screenshot->pixelHeight,
                  screenshot->descriptor.mediaType));
}

}  // namespace

// A report whose classification is not trusted counts as inconclusive, whatever assessment it
// carries. The export calls this too, so the file and the window agree.
Assessment FlightCheckReportView::effectiveAssessment(const Report& report) {
    return report.classificationTrusted ? report.assessment : Assessment::inconclusive;
}

// Returns an image only if the declared type, the declared size and the bytes all agree; any
// mismatch gives nothing, with no reason stated. The checks run from cheap to costly, and the full
// decode for display comes last.
std::optional<QImage> FlightCheckReportView::decodedScreenshot(const Artifact& artifact) {
    QByteArray expectedFormat;
    if (artifact.descriptor.mediaType == pngMediaType) {
        expectedFormat = "png";
    } else if (artifact.descriptor.mediaType == jpegMediaType) {
        expectedFormat = "jpeg";
    } else {
        return std::nullopt;
    }
    const QSize declared(artifact.pixelWidth, artifact.pixelHeight);
    // The signs are tested first, because a negative side would turn into a huge unsigned number.
    // The area is computed in 64 bits, since 65,536 × 65,536 would wrap to 0 in 32.
    if (declared.width() <= 0 || declared.height() <= 0 || std::uint32_t(declared.width()) > maximumRasterSide ||
        std::uint32_t(declared.height()) > maximumRasterSide ||
        std::uint64_t(declared.width()) * std::uint64_t(declared.height()) > maximumRasterPixels)
        return std::nullopt;

    // The same raster check the client made when it opened the artifact (one image of that format,
    // nothing after it, decoding in full to the size its header declares); then the decode for
    // display, held to the memory limit.
    const std::optional<RasterSize> raster = validatedRaster(artifact.data, artifact.descriptor.mediaType);
    if (!raster || raster->width != declared.width() || raster->height != declared.height()) return std::nullopt;

    // Wraps the artifact's bytes without copying them, so the artifact must outlive the buffer and
    // the reader. It does, as both are local, and the decoded image has pixels of its own.
    QByteArray bytes = QByteArray::fromRawData(artifact.data.data(), qsizetype(artifact.data.size()));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    // The format is read from the bytes, never taken from the declared type, and must be that type.
    QImageReader reader(&buffer);
    // A read that needs more memory than this fails and is treated like any other unreadable
    // image. Four million pixels at four bytes take 16,000,000 bytes, about half the limit.
    reader.setAllocationLimit(screenshotAllocationLimitMegabytes);
    if (!reader.canRead()) return std::nullopt;
    const QByteArray format = reader.format().toLower();
    // JPEG goes by two names, "jpg" and "jpeg", and either is accepted; PNG has to match exactly.
    if (format != expectedFormat && !(expectedFormat == "jpeg" && format == "jpg")) return std::nullopt;
    // The reader takes this size from the header, so a mismatch is caught before the pixels are
    // decoded. The size of the finished image is compared again after the read.
    if (reader.size() != declared) return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull() || image.size() != declared) return std::nullopt;
    return image;
}

void FlightCheckReportView::render(QVBoxLayout& content, const Report& report, const Progress& progress,
                                   const std::optional<Provenance>& provenance, const std::vector<Artifact>& artifacts,
                                   int lineWidth, const std::string& address) {
    Lines lines(content, lineWidth);
    // Used below in place of report.assessment, so that the headline and the notes cannot
    // contradict each other.
    const Assessment assessment = effectiveAssessment(report);

    lines.headline(FlightCheckWording::assessmentName(assessment));
    lines.scopeNote(t("This describes what one isolated browser observed in one visit. It is not proof that the "
                      "page is safe."));
    lines.heading(t("Lifecycle"));
    lines.body(tf("Run: %@ · Contact: %@", utf8(FlightCheckWording::runName(progress.runStatus)),
                  utf8(FlightCheckWording::contactName(progress.contactState))));
    if (provenance) renderProvenance(lines, *provenance);

    // Tests the effective assessment, so a report with an untrusted classification gets this note
    // as well as the one on the pinned profile below.
    if (assessment == Assessment::inconclusive)
        lines.heading(t("No conclusion was possible from this visit. Review the incomplete or limited stages below "
                        "before deciding what to do."));
    if (const auto why = FlightCheckWording::notVisitedExplanation(report, address)) lines.body(*why);
    if (!report.classificationTrusted)
        lines.heading(t("Glintwatch could not match every reported indicator and artifact to this app’s pinned "
                        "inspection profile. The evidence is shown, but the local assessment is inconclusive."));

    lines.heading(t("Findings"));
    for (const Finding& finding : report.findings) {
        // Without a trusted classification the severity is left out, and the explanation is drawn
        // from the code alone, so an unmatched finding is not presented with a rating.
        if (report.classificationTrusted) {
            lines.body(FlightCheckWording::severityName(finding.severity) + QStringLiteral(": ") +
                       FlightCheckWording::findingExplanation(finding));
        } else {
            lines.body(FlightCheckWording::untrustedFindingExplanation(finding.code));
        }
    }
    // Worded by the effective assessment, so an empty list in an inconclusive report can read
    // differently from one in a report with a conclusion.
    if (report.findings.empty()) lines.body(FlightCheckWording::emptyFindingsMessage(assessment));

    if (!report.observations.empty()) {
        lines.heading(t("Context observed"));
        for (const Observation& observation : report.observations)
            lines.body(FlightCheckWording::observationExplanation(observation.code));
    }

    // This heading is written even when the list is empty; the ones for context and limitations
    // appear only with entries.
    lines.heading(t("Stages"));
    for (const Stage& stage : report.stages)
        lines.body(FlightCheckWording::stageName(stage.code) + QStringLiteral(": ") +
                   FlightCheckWording::stageStatusName(stage.status));

    if (!report.limitations.empty()) {
        lines.heading(t("Limitations"));
        for (const Limitation& limitation : report.limitations)
            lines.body(FlightCheckWording::limitationLine(limitation.code, limitation.stage));
    }

    renderEvidence(lines, report.evidence);
    // Comes last, so the screenshot or the reason for its absence closes the column.
    renderArtifactEvidence(lines, report, artifacts);
}

}  // namespace gw
