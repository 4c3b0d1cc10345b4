// What a hostile page does to pass an isolated visit unseen is seen all the same. Real Chromium
// visits pages on loopback through the visit's real broker:
//   - A download the page makes of what it holds (a Blob, a data: address) is an attempt like any
//     other, recorded with its name, size and digest, and nothing of it reaches the disk; so is a
//     file it opens in a window, which never opens.
//   - A page asking for a wallet's recovery phrase is seen in the languages most used on the web,
//     its form of a wallet's words whatever the fields are named; an ordinary sign-up form and a
//     one-time code's boxes are left alone.
#include "services/scanner/VisitRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "protocol/Base64.h"
#include "services/common/Digests.h"
#include "tests/services/scanner/LoopbackVisit.h"
#include "tests/services/scanner/PhrasePages.h"
#include "tests/services/scanner/TestPages.h"

using namespace gw::scanner;
using gw::test::pageAddress;
using gw::test::findingsOf;
using gw::test::hasFinding;
using gw::test::LoopbackVisit;
using gw::test::TestCertificateAuthority;
using gw::test::TestPages;
namespace FC = gw::FlightCheck;

namespace {

std::string limitationsOf(const FC::Report& report) {
    std::string out = " limitations:";
    for (const FC::Limitation& limitation : report.limitations)
        out += " " + limitation.code + "@" + limitation.stage;
    return out;
}

// Files under a folder that hold one of the page's downloads, whatever the browser named them, or
// that a browser names while it is still saving one.
std::vector<std::string> savedDownloads(const std::filesystem::path& folder, const std::vector<std::string>& contents,
                                        bool recursive = true) {
    std::vector<std::string> found;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return found;
    const auto look = [&](const std::filesystem::directory_entry& entry) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".crdownload") || name.starts_with("Unconfirmed ")) {
            found.push_back(entry.path().string());
            return;
        }
        std::error_code ignored;
        if (!entry.is_regular_file(ignored))
            return;
        const std::uintmax_t size = entry.file_size(ignored);
        for (const std::string& content : contents) {
            if (content.empty() || size != content.size())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (held == content)
                found.push_back(entry.path().string());
        }
    };
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    if (recursive) {
        for (auto it = std::filesystem::recursive_directory_iterator(folder, options, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            look(*it);
    } else {
        for (auto it = std::filesystem::directory_iterator(folder, options, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            look(*it);
    }
    return found;
}

// Where a browser would save into the home folder: its top and its Downloads folder.
std::vector<std::string> savedDownloadsAtHome(const std::vector<std::string>& contents) {
    const char* home = std::getenv("HOME");
    if (!home)
        return {};
    std::vector<std::string> found = savedDownloads(home, contents, false);
    for (std::string& path : savedDownloads(std::filesystem::path(home) / "Downloads", contents))
        found.push_back(std::move(path));
    return found;
}

// 8,192 bytes that begin as a Windows program does; the page builds the same.
std::string programBytes() {
    std::string bytes(8192, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

constexpr const char* buildProgram = R"(const bytes = new Uint8Array(8192);
for (let i = 0; i < bytes.length; ++i) bytes[i] = i % 251;
bytes[0] = 77; bytes[1] = 90;
)";

struct DownloadCase {
    const char* name;
    std::string script;        // what the page runs once it has loaded
    const char* fileName;      // the name the browser is given
    std::string content;       // what the attempt holds, when the page still had it to read
};

}  // namespace

TEST(ScannerVisit, ADownloadMadeInThePageIsRecorded) {
    const TestCertificateAuthority authority;
    TestPages pages(authority, pageAddress("6.1"));
    ASSERT_TRUE(pages.running());
    const std::string small = std::string("MZ\x90\x00\x03\x00\x00\x00 a small program", 25);
    const std::vector<DownloadCase> cases = {
        {"blob", std::string(buildProgram) + R"(const a = document.createElement("a");
a.href = URL.createObjectURL(new Blob([bytes], {type: "application/octet-stream"}));
a.download = "wallet_setup.exe"; document.body.appendChild(a); a.click();)",
         "wallet_setup.exe", programBytes()},
        {"data", R"(const a = document.createElement("a");
a.href = "data:application/x-msdownload;base64,)" + gw::Base64::encode(small) + R"(";
a.download = "update_setup.exe"; document.body.appendChild(a); a.click();)",
         "update_setup.exe", small},
        // Let go of at once: the browser still announces it, though its content is gone.
        {"blob_let_go", std::string(buildProgram) + R"(const a = document.createElement("a");
a.href = URL.createObjectURL(new Blob([bytes], {type: "application/octet-stream"}));
a.download = "player_setup.exe"; document.body.appendChild(a); a.click(); URL.revokeObjectURL(a.href);)",
         "player_setup.exe", ""},
    };
    const std::vector<std::string> contents = {programBytes(), small};
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        pages.page(std::string("/") + c.name, std::string(R"(<!doctype html><html lang="en"><head><title>Get the wallet</title></head>
<body><p>Your download starts now.</p><script>
)") + c.script + "\n</script></body></html>");
        LoopbackVisit setup(authority, "evasion");
        // The browser announces a download a while after the page asked for it, later still on a
        // busy machine: the page is watched for longer after its load.
        setup.settings.browser.settleTime = std::chrono::seconds(6);
        const VisitOutcome outcome = setup.visit(pages.url(std::string("/") + c.name));
        const FC::Report& report = outcome.composed.report;
        EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
        EXPECT_TRUE(hasFinding(report, "executable_download_attempt")) << findingsOf(report) << limitationsOf(report);
        EXPECT_TRUE(report.evidence.downloadAnalysis.analyzed);
        if (!c.content.empty()) {
            ASSERT_EQ(report.evidence.downloadAnalysis.attempts.size(), 1u);
            const FC::AttemptedDownload& attempt = report.evidence.downloadAnalysis.attempts[0];
            EXPECT_EQ(attempt.name, c.fileName);
            EXPECT_EQ(attempt.bytes, static_cast<std::int64_t>(c.content.size()));
            EXPECT_EQ(attempt.sha256, gw::services::sha256Base64URL(c.content));
            EXPECT_EQ(attempt.disposition, "blocked");
        } else {
            // No digest can be written for it: it is left out, and the downloads stage says so.
            EXPECT_TRUE(report.evidence.downloadAnalysis.attempts.empty());
            EXPECT_TRUE(std::any_of(report.limitations.begin(), report.limitations.end(), [](const FC::Limitation& l) {
                return l.code == "artifact_unavailable" && l.stage == "downloads";
            }));
        }
        EXPECT_TRUE(report.hasValidWireAggregation());
        // Nothing was saved: not in the visit's folders, not in the home folder.
        EXPECT_TRUE(savedDownloads(setup.work, contents).empty()) << savedDownloads(setup.work, contents)[0];
        EXPECT_TRUE(std::filesystem::is_empty(setup.settings.browser.workFolder));
        EXPECT_TRUE(savedDownloadsAtHome(contents).empty()) << savedDownloadsAtHome(contents)[0];
    }
}

// A file the page opens in a window is an attempt like one it saves; the window itself never
// opens. A page opened the same way is only a popup.
TEST(ScannerVisit, AFileOpenedInAWindowIsADownloadAttempt) {
    const TestCertificateAuthority authority;
    TestPages pages(authority, pageAddress("6.3"));
    ASSERT_TRUE(pages.running());
    const std::string program = programBytes();
    struct WindowCase {
        const char* name;
        std::string script;   // what the page runs once it has loaded
        std::string content;  // what the attempt holds; none for a page
    };
    const std::vector<WindowCase> cases = {
        {"blob_program", std::string(buildProgram) +
                             R"(window.open(URL.createObjectURL(new Blob([bytes], {type: "application/octet-stream"})), "_blank");)",
         program},
        {"data_program", "window.open(\"data:application/x-msdownload;base64," + gw::Base64::encode(program) + "\");", program},
        {"http_program", R"(window.open("setup", "_blank");)", program},
        {"http_page", R"(window.open("other", "_blank");)", ""},
        {"blob_page", R"(window.open(URL.createObjectURL(new Blob(["<p>Welcome back</p>"], {type: "text/html"})));)", ""},
        {"data_page", R"(window.open("data:text/plain,Thank%20you%20for%20visiting");)", ""},
    };
    pages.server().Get("/setup", [program](const httplib::Request&, httplib::Response& response) {
        response.set_content(program, "application/octet-stream");
    });
    pages.page("/other", R"(<!doctype html><html lang="en"><head><title>Other</title></head><body><p>Another page.</p></body></html>)");
    const std::vector<std::string> contents = {program};
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        pages.page(std::string("/") + c.name, std::string(R"(<!doctype html><html lang="en"><head><title>Get the wallet</title></head>
<body><p>Your download opens now.</p><script>
)") + c.script + "\n</script></body></html>");
        LoopbackVisit setup(authority, "evasion");
        // What a page does just after its load may come late on a busy machine.
        setup.settings.browser.settleTime = std::chrono::seconds(3);
        const VisitOutcome outcome = setup.visit(pages.url(std::string("/") + c.name));
        const FC::Report& report = outcome.composed.report;
        EXPECT_EQ(report.contactState, FC::ContactState::contactObserved);
        // The popup was asked for in every case, so the page's hooks told of it.
        EXPECT_TRUE(hasFinding(report, "popup_or_fullscreen_coercion")) << findingsOf(report) << limitationsOf(report);
        if (!c.content.empty()) {
            EXPECT_TRUE(hasFinding(report, "executable_download_attempt")) << findingsOf(report) << limitationsOf(report);
            ASSERT_EQ(report.evidence.downloadAnalysis.attempts.size(), 1u);
            const FC::AttemptedDownload& attempt = report.evidence.downloadAnalysis.attempts[0];
            EXPECT_EQ(attempt.bytes, static_cast<std::int64_t>(c.content.size()));
            EXPECT_EQ(attempt.sha256, gw::services::sha256Base64URL(c.content));
            EXPECT_EQ(attempt.disposition, "blocked");
        } else {
            EXPECT_FALSE(hasFinding(report, "executable_download_attempt")) << findingsOf(report);
            EXPECT_TRUE(report.evidence.downloadAnalysis.attempts.empty());
        }
        EXPECT_TRUE(report.hasValidWireAggregation());
        EXPECT_TRUE(savedDownloads(setup.work, contents).empty()) << savedDownloads(setup.work, contents)[0];
        EXPECT_TRUE(std::filesystem::is_empty(setup.settings.browser.workFolder));
        EXPECT_TRUE(savedDownloadsAtHome(contents).empty()) << savedDownloadsAtHome(contents)[0];
    }
}

namespace {

using gw::test::fieldsPage;
using gw::test::LanguageCase;
using gw::test::numberedFields;

struct ShapeCase {
    const char* name;
    std::string html;
    bool flagged;
};

}  // namespace

TEST(ScannerVisit, ASeedPhraseRequestIsSeenInOtherLanguages) {
    // Most of the languages most used on the web, and their scripts, each asking in its own words.
    const std::vector<LanguageCase> languages = gw::test::languageCases();
    // Forms judged by their shape alone.
    const std::vector<ShapeCase> shapes = {
        // A language no table holds, asking in the English words wallets keep in every language:
        // twelve alike fields are a wallet's words. (Their shape alone is no request of them.)
        {"wallet_shape", gw::test::walletShapePage(), true},
        // A sign-up form of twelve short fields, each named for its own purpose.
        {"sign_up", fieldsPage("es", "Crear cuenta", "Crea tu cuenta en un minuto.",
                               [] {
                                   std::string out;
                                   for (const char* name : {"nombre", "apellido", "calle", "numero", "ciudad", "provincia", "codigo_postal",
                                                            "pais", "empresa", "cargo", "web", "apodo"})
                                       out += std::string(R"(<input type="text" style="width: 140px" name=")") + name + "\">";
                                   return out;
                               }()),
         false},
        // One-time codes: six boxes that fill themselves, and twelve boxes of a character each.
        {"one_time_code", fieldsPage("es", "Verificación", "Introduce el código de 6 dígitos que te enviamos.",
                                     numberedFields(6, R"(maxlength="1" autocomplete="one-time-code" style="width: 2em")", "Dígito")),
         false},
        {"twelve_character_code", fieldsPage("en", "Redeem a gift card", "Enter the 12-character code on the back of your card.",
                                             numberedFields(12, R"(maxlength="1" inputmode="text" style="width: 2em")", "Character")),
         false},
    };
    struct Page {
        std::string name;
        std::string html;
        bool flagged;
    };
    std::vector<Page> all;
    for (const LanguageCase& c : languages)
        all.push_back({std::string(c.language) + (c.flagged ? "_restore" : "_survey"), gw::test::restorePage(c), c.flagged});
    for (const ShapeCase& c : shapes)
        all.push_back({c.name, c.html, c.flagged});

    const TestCertificateAuthority authority;
    TestPages pages(authority, pageAddress("6.2"));
    ASSERT_TRUE(pages.running());
    for (const Page& page : all)
        pages.page("/" + page.name, page.html);
    // Two visits at a time, each its own browser.
    std::atomic<std::size_t> next{0};
    std::vector<std::string> outcomes(all.size());
    const auto worker = [&] {
        for (std::size_t i = next++; i < all.size(); i = next++) {
            LoopbackVisit setup(authority, "evasion");
            // What a page does just after its load may come late on a busy machine.
            setup.settings.browser.settleTime = std::chrono::seconds(3);
            // What the screenshot shows plays no part here: the pages' words are read from the page.
            setup.settings.tesseractPath.clear();
            const FC::Report report = setup.visit(pages.url("/" + all[i].name)).composed.report;
            std::string& said = outcomes[i];
            if (report.contactState != FC::ContactState::contactObserved || !report.evidence.page.domAnalyzed)
                said = "not read";
            else if (all[i].flagged != hasFinding(report, "seed_phrase_request"))
                said = findingsOf(report);
            else if (!all[i].flagged && !report.findings.empty())
                said = "an ordinary page raised " + findingsOf(report);
        }
    };
    std::vector<std::future<void>> workers;
    for (int i = 0; i < 2; ++i)
        workers.push_back(std::async(std::launch::async, worker));
    for (auto& w : workers)
        w.wait();
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(outcomes[i], "") << all[i].name << (all[i].flagged ? " must ask for a recovery phrase" : " must be left alone");
}
