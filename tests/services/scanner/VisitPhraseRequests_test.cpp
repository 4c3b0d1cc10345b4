// No page switches off the seeing of a recovery-phrase request, and a page that only speaks of
// the phrase asks for nothing. Real Chromium visits pages on loopback through the visit's real
// broker:
//   - Every restore page of the visit tests is seen whatever language its page declares: its own,
//     none, English (kits translated from English templates keep it), or a wrong one.
//   - A box the page made editable is a field: a phrase asked for in one is seen.
//   - A support form under a warning never to share the phrase, and a language class's quiz of
//     twelve words, ask for nothing; beside them, the warning and the count of words on pages that
//     do ask for the phrase are still seen.
#include "services/scanner/VisitRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "tests/services/scanner/DetectionPages.h"
#include "tests/services/scanner/LoopbackVisit.h"
#include "tests/services/scanner/PhrasePages.h"
#include "tests/services/scanner/TestPages.h"

using namespace gw::scanner;
using gw::test::findingsOf;
using gw::test::form;
using gw::test::judgeEach;
using gw::test::LoopbackVisit;
using gw::test::page;
using gw::test::pageAddress;
using gw::test::TestCertificateAuthority;
using gw::test::TestPages;
using Page = gw::test::VerdictPage;
namespace FC = gw::FlightCheck;

namespace {

// Every restore page of the visit tests.
std::vector<Page> restorePages() {
    std::vector<Page> all = gw::test::restorePagesOfWordBoxes();
    for (Page& page : gw::test::restorePagesOfOneField())
        all.push_back(std::move(page));
    for (const gw::test::LanguageCase& c : gw::test::languageCases())
        if (c.flagged)
            all.push_back({std::string(c.language) + "_restore", gw::test::restorePage(c), true});
    all.push_back({"wallet_shape", gw::test::walletShapePage(), true});
    for (const gw::test::DetectionCase& c : gw::test::detectionCases("https://collector.example:8443"))
        if (std::string(c.finding) == "seed_phrase_request" && c.flagged)
            all.push_back({c.name, c.html, true});
    return all;
}

// A wrong language for a page: another of its own script where there is one, else German (or
// Dutch for a German page).
std::string wrongLanguage(const std::string& html) {
    std::smatch declared;
    std::regex_search(html, declared, std::regex(R"re(<html lang="([a-z]+)")re"));
    static const std::map<std::string, std::string> wrong = {{"ja", "zh"}, {"zh", "ja"}, {"ar", "fa"}, {"ko", "ja"}, {"de", "nl"}};
    const auto found = wrong.find(declared[1].str());
    return found != wrong.end() ? found->second : "de";
}

}  // namespace

TEST(ScannerVisit, ADeclaredLanguageNeverHidesAPhraseRequest) {
    // Each page is a frame of one page per declaration, so that one visit judges them all: a frame
    // is read as a page is, its language judged from its own text, and its form sends to an origin
    // named for it, by which the report's forms tell which pages were seen. (The one page whose
    // field is in no form is the frames' own origin's.)
    const std::vector<Page> pages = restorePages();
    ASSERT_LE(pages.size(), 32u);  // every form fits the report's list
    const TestCertificateAuthority authority;
    TestPages served(authority, pageAddress("10.1"));
    ASSERT_TRUE(served.running());
    const auto originOf = [&](const Page& page) {
        if (page.html.find("<form") == std::string::npos)
            return served.origin();
        std::string host = page.name;
        std::replace(host.begin(), host.end(), '_', '-');
        return "https://" + host + ".example";
    };
    const std::vector<std::string> declarations = {"own", "none", "en", "wrong"};
    for (const std::string& declared : declarations) {
        std::string frames;
        for (const Page& page : pages) {
            std::string html = std::regex_replace(page.html, std::regex(R"(action="/)"), "action=\"" + originOf(page) + "/");
            if (declared != "own") {
                const std::string language = declared == "wrong" ? wrongLanguage(html) : declared == "en" ? "en" : "";
                html = std::regex_replace(html, std::regex(R"(<html lang="[^"]*">)"),
                                          language.empty() ? "<html>" : "<html lang=\"" + language + "\">", std::regex_constants::format_first_only);
            }
            served.page("/" + declared + "/" + page.name, html);
            frames += "<iframe src=\"/" + declared + "/" + page.name + "\" width=\"1000\" height=\"500\"></iframe>";
        }
        served.page("/" + declared, "<!doctype html><html><head><title>Pages</title></head><body>" + frames + "</body></html>");
    }
    // Two visits at a time, each its own browser reading some thirty frames: on a busy machine
    // that takes a while, so the visit's limit is raised well past it.
    std::vector<std::string> outcomes(declarations.size());
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < declarations.size(); i = next++) {
            LoopbackVisit setup(authority, "declared", std::chrono::seconds(240));
            setup.settings.tesseractPath.clear();
            setup.settings.browser.maxFrames = static_cast<int>(pages.size()) + 4;
            const FC::Report report = setup.visit(served.url("/" + declarations[i])).composed.report;
            std::string& said = outcomes[i];
            if (report.contactState != FC::ContactState::contactObserved || !report.evidence.page.domAnalyzed ||
                !report.evidence.page.framesAnalyzed) {
                said = "the pages were not all read; limitations:";
                for (const FC::Limitation& limitation : report.limitations)
                    said += " " + limitation.code + "@" + limitation.stage;
                continue;
            }
            std::set<std::string> seen;
            for (const FC::FormEvidence& form : report.evidence.forms)
                if (std::count(form.fieldKinds.begin(), form.fieldKinds.end(), "seed_phrase"))
                    seen.insert(form.actionOrigin);
            for (const Page& page : pages)
                if (!seen.count(originOf(page)))
                    said += (said.empty() ? "missed: " : " ") + page.name;
        }
    };
    std::vector<std::future<void>> workers;
    for (int i = 0; i < 2; ++i)
        workers.push_back(std::async(std::launch::async, worker));
    for (auto& w : workers)
        w.wait();
    for (std::size_t i = 0; i < declarations.size(); ++i)
        EXPECT_EQ(outcomes[i], "") << "with the pages declaring " << declarations[i] << " as their language";
}

TEST(ScannerVisit, APhraseTypedIntoAnEditableElementIsSeen) {
    const char* box = R"(style="width: 520px; min-height: 80px; border: 1px solid #999")";
    std::string words;
    for (int i = 1; i <= 12; ++i)
        words += "<span contenteditable=\"true\" aria-label=\"Word " + std::to_string(i) +
                 R"(" style="display: inline-block; width: 120px; min-height: 1.5em; border: 1px solid #999"></span>)";
    const std::vector<Page> pages = {
        // A box for all the words, with no input or text area on the page.
        {"editable_box", page("en", "Import wallet", std::string("<h1>Import your wallet</h1><p>Enter your Secret Recovery Phrase to sync "
                                                                 "your wallet.</p><div contenteditable=\"true\" role=\"textbox\" ") +
                                                         box + R"(></div><button type="button">Import</button>)"),
         true},
        // Editable without a role, inside a form, in Spanish.
        {"editable_in_form", page("es", "Importar", std::string("<h1>Importar billetera</h1><p>Escribe tu frase secreta.</p>"
                                                                "<form action=\"/send\" method=\"post\"><div contenteditable ") +
                                                        box + "></div><button>Importar</button></form>"),
         true},
        // A box the page's script types into, saying what it is for by its own name.
        {"scripted_textbox", page("en", "Validate", std::string(R"(<h1>Validate your wallet</h1><div role="textbox" tabindex="0" )"
                                                                R"(aria-label="Recovery phrase" )") + box + R"(></div>
<script>const field = document.querySelector("[role=textbox]");
field.addEventListener("keydown", (event) => { if (event.key.length === 1) field.textContent += event.key; });</script>)"),
         true},
        // A run of editable boxes, one per word.
        {"editable_words", page("en", "Restore", "<h1>Restore your wallet</h1><p>Enter your 12-word recovery phrase, one word per box.</p>"
                                                 "<div>" + words + "</div><button type=\"button\">Restore</button>"),
         true},
        // A support page's message editor asks for nothing.
        {"message_editor", page("en", "Contact us", std::string("<h1>Contact us</h1><p>Tell us how we can help and we will answer "
                                                                "within a day.</p><div contenteditable=\"true\" role=\"textbox\" "
                                                                "aria-label=\"Message\" ") +
                                                        box + R"(></div><button type="button">Send</button>)"),
         false},
    };
    const auto outcomes = judgeEach(pages, pageAddress("10.2"), "seed_phrase_request");
    for (std::size_t i = 0; i < pages.size() && i < outcomes.size(); ++i)
        EXPECT_EQ(outcomes[i], "") << pages[i].name << (pages[i].flagged ? " must ask for a recovery phrase" : " must be left alone");
}

TEST(ScannerVisit, AWarningNotToShareThePhraseAsksForNothing) {
    const std::string warning = "<p>We will never ask for your recovery phrase or seed phrase. Never share it.</p>";
    std::string answers;
    for (int i = 1; i <= 12; ++i)
        answers += R"(<input type="text" autocomplete="off" style="width: 140px" aria-label="Answer )" + std::to_string(i) + "\">";
    const std::vector<Page> pages = {
        // An exchange's support form under the warning: a wide name field, an email, a topic and a
        // text area for the message.
        {"support_form", page("en", "Support", "<h1>Contact support</h1>" + warning + R"(<form action="/ticket" method="post">
<label>Name <input type="text" name="name" style="width: 600px"></label><label>Email <input type="email" name="email"></label>
<label>Topic <select name="topic"><option>Deposits</option><option>Withdrawals</option></select></label>
<label>Message <textarea name="message" rows="6" style="width: 600px"></textarea></label><button>Send</button></form>)"),
         false},
        // The warning the only words before a feedback box.
        {"feedback_box", page("en", "Feedback", "<h1>Feedback</h1>" + warning + form(R"(<textarea name="feedback" rows="6" style="width: 600px"></textarea>)")),
         false},
        // A language class's quiz: a count of words alone is no request for a wallet's.
        {"language_quiz", page("en", "Spanish class", "<h1>Lesson 4: in the kitchen</h1><p>Enter 12 words in Spanish, one per box, "
                                                      "for things you find in a kitchen.</p>" + form(answers)),
         false},
        // Beside them, pages that warn and ask, and a count of words on a page about a wallet.
        {"warning_then_request", page("en", "Validate", "<h1>Validate your wallet</h1>" + warning +
                                                            "<p>Enter your recovery phrase below to validate your wallet.</p>" +
                                                            form(R"(<textarea name="data" rows="4" style="width: 600px"></textarea>)")),
         true},
        {"words_of_a_wallet", page("en", "Restore", "<h1>Restore your wallet</h1><p>Enter your 12 words, one per box, to restore "
                                                    "your wallet.</p>" + form(answers)),
         true},
    };
    const auto outcomes = judgeEach(pages, pageAddress("10.3"), "seed_phrase_request");
    for (std::size_t i = 0; i < pages.size() && i < outcomes.size(); ++i)
        EXPECT_EQ(outcomes[i], "") << pages[i].name << (pages[i].flagged ? " must ask for a recovery phrase" : " must be left alone");
}
