#include "tools/gw-shots/FlightCheckSamples.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "ui/kit/Fonts.h"

namespace gw::shots {

namespace {

using namespace FlightCheck;

// A sign-in page as a browser would have drawn it.
Artifact screenshot() {
    QImage image(960, 600, QImage::Format_RGB32);
    image.fill(QColor(0xF4, 0xF6, 0xFA));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(0, 0, 960, 64), QColor(0x1F, 0x3A, 0x8A));
    painter.setPen(Qt::white);
    painter.setFont(Fonts::system(26, QFont::DemiBold));
    painter.drawText(QRect(32, 0, 600, 64), Qt::AlignVCenter, QStringLiteral("ExampleWallet"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRect(300, 120, 360, 380), 14, 14);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.setFont(Fonts::system(22, QFont::DemiBold));
    painter.drawText(QRect(300, 140, 360, 40), Qt::AlignCenter, QStringLiteral("Restore your wallet"));
    painter.setFont(Fonts::system(14));
    painter.drawText(QRect(330, 190, 300, 24), Qt::AlignLeft, QStringLiteral("Enter your 12 recovery words"));
    painter.setPen(QColor(0xC8, 0xCE, 0xD8));
    painter.setBrush(QColor(0xFA, 0xFB, 0xFD));
    for (int row = 0; row < 4; ++row) painter.drawRoundedRect(QRect(330, 226 + row * 50, 300, 36), 6, 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1F, 0x3A, 0x8A));
    painter.drawRoundedRect(QRect(330, 440, 300, 40), 8, 8);
    painter.setPen(Qt::white);
    painter.drawText(QRect(330, 440, 300, 40), Qt::AlignCenter, QStringLiteral("Continue"));
    painter.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    Artifact artifact;
    artifact.data = bytes.toStdString();
    artifact.descriptor = {"shot-1", "image/png", "9f2c7a4e0b1d58e3c6a7f90412b3d5e8a1c4f7b2e9d6038c5a1f4e7b0d2c9a63",
                           std::int64_t(artifact.data.size())};
    artifact.pixelWidth = image.width();
    artifact.pixelHeight = image.height();
    return artifact;
}

Report report() {
    Report report;
    report.version = "deep_inspection.v1";
    report.runStatus = RunStatus::complete;
    report.contactState = ContactState::contactObserved;
    report.assessment = Assessment::highConcern;
    for (std::string_view code : Report::mandatoryStageCodesV1)
        report.stages.push_back({std::string(code), StageStatus::complete, "2026-12-14T10:00:05Z", "scanner", "1.0"});
    report.stages[6].status = StageStatus::limited;  // text recognition
    report.limitations = {{"timeout", "ocr", "2026-12-14T10:00:07Z"}};
    report.findings = {{"seed_phrase_request", Severity::high, {"page"}, {"dom_text"}},
                       {"brand_destination_mismatch", Severity::medium, {"page"}, {"dom_text"}}};
    report.observations = {{"credential_form_present", {"forms"}, {"forms"}},
                           {"redirect_chain_present", {"redirects"}, {"navigation"}}};

    Evidence& e = report.evidence;
    e.redirects = {{"http://examplewallet-support.test/restore", "initial", 301},
                   {"https://examplewallet-support.test/restore?session=7f3a9c2e&continue=%2Fwallet%2Frecover%3Fstep%3Dwords"
                    "%26lang%3Den%26ref%3Dsupport-mail-2026-12-14%26token%3DeyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJyZXN0b3Jl"
                    "In0.kZbmQ3x9fP2aL7",
                    "server_redirect", 200}};
    e.finalURL = "https://examplewallet-support.test/restore?session=7f3a9c2e";
    e.dnsResolutions = {{"examplewallet-support.test", {{"198.51.100.23", 300}}}};
    e.tlsConnections = {{"https://examplewallet-support.test", "valid", "TLS 1.3", "CN=examplewallet-support.test",
                         "CN=Example Issuing CA R3", {"examplewallet-support.test"}, "2026-11-30T00:00:00Z",
                         "2027-02-28T00:00:00Z"}};
    e.finalResponse.status = 200;
    e.finalResponse.contentType = "text/html; charset=utf-8";
    e.finalResponse.securityHeaders.contentSecurityPolicy = "absent";
    e.finalResponse.securityHeaders.frameProtection = "absent";
    e.page.renderStatus = "rendered";
    e.page.title = "Restore your ExampleWallet";
    e.page.language = "en";
    e.page.brandClaims = {"ExampleWallet"};
    e.page.domAnalyzed = true;
    e.page.visibleTextAnalyzed = true;
    e.page.ocrAnalyzed = false;
    e.page.framesAnalyzed = true;
    e.formsAnalyzed = true;
    e.forms = {{{"text", "text", "text", "text"}, "https://collect.examplewallet-support.test", "post"}};
    e.contactedOrigins = {{"https://examplewallet-support.test", {"document", "script", "image"}, 14, 482311},
                          {"https://cdn.example-assets.test", {"stylesheet", "font"}, 3, 96120}};
    e.behaviorAnalysis = {true, {"clipboard_read_attempt"}};
    e.downloadAnalysis = {true, {}};
    e.screenshotArtifactID = "shot-1";
    return report;
}

Provenance provenance() {
    Provenance p;
    p.acceptedAt = "2026-12-14T10:00:00Z";
    p.navigationCommittedAt = "2026-12-14T10:00:02Z";
    p.contactObservedAt = "2026-12-14T10:00:02Z";
    p.reportedAt = "2026-12-14T10:00:09Z";
    p.browserVersion = "chromium-131.0.6778";
    p.browserImageDigest = std::string(64, '1');
    p.rulesetVersion = "rules-2026.12.1";
    p.rulesetDigest = std::string(64, '2');
    p.stageManifestVersion = "stages-3";
    p.stageManifestDigest = std::string(64, '3');
    p.processorManifestVersion = "pm-1.4.0";
    p.processorManifestDigest = std::string(64, '4');
    p.profileVersion = "profile-7";
    p.profileDigest = std::string(64, '5');
    return p;
}

}  // namespace

Progress flightCheckReportProgress(bool trusted) {
    Progress progress;
    progress.runStatus = RunStatus::complete;
    progress.contactState = ContactState::contactObserved;
    const Artifact shot = screenshot();
    Report made = report();
    made.artifacts = {shot.descriptor};
    progress.report = made.withClassificationTrusted(trusted);
    progress.artifacts = {shot};
    progress.provenance = provenance();
    return progress;
}

}  // namespace gw::shots
