// The recovery-phrase verdict read as a person reads a page, judged on a labelled corpus. Real
// Chromium visits pages on loopback through the visit's real broker, many pages as frames of one:
//   - Every restore or import page of the corpus is seen asking for the phrase and no calm page is.
//   - A field's instruction is the shown text a person reads with it, in its card or section, above,
//     beside or after it in the layout; block elements separate words; fields no person can see or
//     reach neither end an instruction nor count as fields.
//   - A warning clears only the request it negates; a page that asks anywhere is seen.
//   - Fields and words in shadow roots, open or closed, are read as the page.
#include "services/scanner/VisitRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/services/scanner/LoopbackVisit.h"
#include "tests/services/scanner/PhraseCorpus.h"
#include "tests/services/scanner/TestPages.h"

using namespace gw::scanner;
using gw::test::CorpusJudgement;
using gw::test::CorpusPage;
using gw::test::corpusDocument;
using gw::test::LoopbackVisit;
using gw::test::pageAddress;
using gw::test::TestCertificateAuthority;
using gw::test::TestPages;
using gw::test::wordBoxes;
namespace FC = gw::FlightCheck;

namespace {

// Visits the pages as frames, a group of them a visit, two visits at a time, each its own browser;
// `block` names the block of loopback addresses the pages are served from. A loose page is served
// from an address of its own.
CorpusJudgement judgeInVisits(const std::vector<CorpusPage>& pages, const std::string& block, const std::vector<std::string>& brands = {}) {
    CorpusJudgement judged;
    const TestCertificateAuthority authority;
    TestPages served(authority, pageAddress(block + ".1"));
    if (!served.running()) {
        judged.unread.push_back("the pages could not be served");
        return judged;
    }
    std::vector<std::unique_ptr<TestPages>> own;
    std::map<std::size_t, std::string> looseOrigin;
    const auto groups = gw::test::corpusVisits(pages.size());
    for (std::size_t v = 0; v < groups.size(); ++v) {
        std::vector<std::string> frames;
        for (std::size_t i : groups[v]) {
            if (gw::test::corpusPageIsLoose(pages[i])) {
                own.push_back(std::make_unique<TestPages>(authority, pageAddress(block + "." + std::to_string(10 + own.size()))));
                own.back()->page("/" + pages[i].name, pages[i].html);
                looseOrigin[i] = own.back()->origin();
                frames.push_back(own.back()->url("/" + pages[i].name));
            } else {
                served.page("/" + pages[i].name, gw::test::corpusFrame(pages[i]));
                frames.push_back("/" + pages[i].name);
            }
        }
        served.page("/visit" + std::to_string(v), gw::test::corpusFrameSet(frames));
    }
    std::vector<FC::Report> reports(groups.size());
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t v = next++; v < groups.size(); v = next++) {
            // Each browser reads some fifteen frames: on a busy machine that takes a while, so the
            // visit's limit is raised well past it.
            LoopbackVisit setup(authority, "corpus", std::chrono::seconds(240));
            setup.settings.tesseractPath.clear();
            setup.settings.browser.maxFrames = static_cast<int>(groups[v].size()) + 4;
            setup.settings.brands = brands;
            reports[v] = setup.visit(served.url("/visit" + std::to_string(v))).composed.report;
        }
    };
    std::vector<std::future<void>> workers;
    for (int i = 0; i < 2; ++i)
        workers.push_back(std::async(std::launch::async, worker));
    for (auto& w : workers)
        w.wait();
    for (std::size_t v = 0; v < groups.size(); ++v)
        gw::test::judgeCorpusVisit(reports[v], pages, groups[v], looseOrigin, judged);
    return judged;
}

std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

void expectEveryPageRight(const CorpusJudgement& judged) {
    EXPECT_EQ(listed(judged.unread), "");
    EXPECT_EQ(listed(judged.missed), "") << "pages that ask for the phrase, seen asking nowhere";
    EXPECT_EQ(listed(judged.falseAlarms), "") << "calm pages (or decoy forms) seen asking for the phrase";
}

}  // namespace

TEST(ScannerVisit, RestoreAndCalmPagesOfTheCorpusAreJudgedRight) {
    const std::vector<CorpusPage> corpus = gw::test::phraseCorpus();
    const CorpusJudgement judged = judgeInVisits(corpus, "12");
    expectEveryPageRight(judged);
    EXPECT_EQ(judged.kits + judged.calm, static_cast<int>(corpus.size()));
    std::printf("corpus: %d restore pages, %d seen; %d calm pages, %d flagged\n", judged.kits, judged.kitsSeen, judged.calm, judged.calmFlagged);
}

namespace {

// A card as kits draw it, holding `inside`.
std::string card(const std::string& language, const std::string& title, const std::string& inside, const std::string& style = "") {
    return corpusDocument(language, title, style, "<div class=\"card\">" + inside + "</div>");
}

const std::string twelve = wordBoxes(12, R"(<input type="text" autocomplete="off">)");

}  // namespace

TEST(ScannerVisit, AnInstructionIsReadWhereAPersonReadsIt) {
    const std::string area = R"(<form action="/send" method="post"><textarea name="t"></textarea><button class="btn">Send</button></form>)";
    const std::string boxes = R"(<form action="/send" method="post"><div class="grid">)" + twelve + R"(</div><button class="btn">Go</button></form>)";
    std::string help;
    for (int i = 0; i < 5; ++i)
        help += "<p class=\"muted\">The check compares what you type with the public ledger and keeps nothing once it ends; it takes less than a "
                "minute, costs nothing and works for wallets of every provider, hardware ones included.</p>";
    const std::vector<CorpusPage> pages = {
        // Words after the boxes, in the next column, or laid out above them from the end of the
        // markup, past another form's field.
        {"words_after", true, card("en", "Restore", boxes + "<p>Type your secret recovery phrase in the boxes above, in order.</p>")},
        {"words_in_next_column", true, corpusDocument("en", "Sync", ".two { display: grid; grid-template-columns: 440px 240px; gap: 20px; margin: 20px; }",
            "<div class=\"two\">" + boxes + "<p>Your 12-word recovery phrase goes in the boxes on the left.</p></div>")},
        {"words_laid_out_above", true, corpusDocument("en", "Sync", ".over { position: absolute; top: 0; left: 200px; }",
            "<div class=\"card\">" + boxes + R"(</div><form action="/decoy" method="post" style="margin-top: 400px"><input type="email" name="news" placeholder="Newsletter"></form>)"
                    "<p class=\"over\">Enter your seed phrase below to sync your wallet.</p>")},
        // Blocks stand apart: a heading and its small print, and lines broken apart.
        {"heading_and_small_print", true, card("en", "Wallet", "<div class=\"card-header\"><h3>Secret Recovery Phrase</h3><small>Enter each word in order</small></div>" + boxes)},
        {"lines_broken_apart", true, card("en", "Wallet", "<p><b>Wallet seed phrase</b><br>Type each word in its box</p>" + boxes)},
        // Far before, past a few paragraphs of help.
        {"help_between", true, card("en", "Validation", "<h2>Validation</h2><p>Enter your recovery phrase below.</p>" + help + area)},
        // Before a text that pads their card past a few paragraphs.
        {"padded_card", true, card("en", "Validation", "<h2>Secret Recovery Phrase</h2>" + help + help + help + help + boxes)},
        // Fields no person sees or reaches between the words and the boxes; the boxes' form asks
        // for the phrase and nothing else.
        {"honeypots_between", true, card("en", "Restore", R"(<p>Enter your secret recovery phrase.</p><form action="/send" method="post">
<input type="email" name="email" tabindex="-1" autocomplete="off" style="position: absolute; left: -10000px">
<input type="text" name="name" style="opacity: 0; position: absolute"><input type="text" name="site" style="width: 1px; height: 1px; border: 0; padding: 0">
<span aria-hidden="true"><input type="text" name="phone" tabindex="-1"></span><div style="height: 0; overflow: hidden"><input type="text" name="fax"></div>
<div class="grid">)" + twelve + R"(</div><button class="btn">Restore</button></form>)")},
        // A wide search box above the boxes is not the field the words ask for.
        {"search_box_above", true, corpusDocument("en", "Wallets", ".top input { width: 520px; }",
            R"(<div class="top"><form action="/decoy" method="get"><input type="search" name="q" placeholder="Search wallets"></form></div>)"
            "<div class=\"card\"><div class=\"card-header\">Import your wallet with its Secret Recovery Phrase</div>" + boxes + "</div>")},
        // The twins: the same words in another section, or read with another field.
        {"words_in_another_section", false, corpusDocument("en", "Wallet basics", "",
            "<div class=\"card\"><h2>Comments</h2>" + area + "</div><div class=\"card\"><h1>What is a recovery phrase?</h1>"
            "<p>Your recovery phrase is the list of 12 words your wallet app showed you once. It can rebuild the wallet anywhere.</p></div>")},
        {"words_under_the_next_heading", false, card("en", "Wallet basics",
            "<h2>Subscribe</h2><form action=\"/send\" method=\"post\"><input type=\"text\" name=\"name\" style=\"width: 560px\"><button class=\"btn\">Go</button></form>"
            "<h2>Recovery phrases explained</h2><p>A recovery phrase is twelve ordinary words that rebuild your wallet.</p>")},
        {"words_of_another_field", false, card("en", "Order a backup plate",
            R"(<form action="/send" method="post"><label>Engraving<input type="text" name="line" style="width: 200px"></label>)"
            R"(<p class="muted">Recovery phrase plates ship blank: you stamp the words yourself.</p><label>Quantity<input type="number" name="qty"></label>)"
            "<p>Gift message</p><textarea name=\"gift\"></textarea><button class=\"btn\">Order</button></form>")},
    };
    const CorpusJudgement judged = judgeInVisits(pages, "13");
    expectEveryPageRight(judged);
    const auto honeypots = judged.kinds.find("honeypots_between");
    EXPECT_TRUE(honeypots != judged.kinds.end() && honeypots->second == std::set<std::string>{"seed_phrase"}) << "the honeypots are no fields";
}

TEST(ScannerVisit, AWarningClearsOnlyTheRequestItNegates) {
    // Each sentence is the one instruction above a support form's text area.
    struct Sentence {
        const char* name;
        const char* language;
        const char* said;
        bool asks;
    };
    const Sentence sentences[] = {
        // A refusal of something else, of another verb, or in another clause clears nothing.
        {"no_need_dash", "en", "No need to share anything else — just enter your recovery phrase.", true},
        {"no_need_comma", "en", "No need to share anything else, just enter your recovery phrase.", true},
        {"dont_hesitate", "en", "Don't hesitate to give us your Secret Recovery Phrase.", true},
        {"dont_forget", "en", "Don't forget to enter all 12 words of your recovery phrase.", true},
        {"never_shared", "en", "Enter the Secret Recovery Phrase you never shared with anyone.", true},
        {"no_questions_asked", "en", "Paste your recovery phrase and get your refund with no questions asked.", true},
        {"dont_wait", "en", "Don't wait, enter your seed phrase now.", true},
        {"dont_leave_until", "en", "Do not leave or refresh this page until you have entered your seed phrase.", true},
        {"close_and_type", "en", "Do not close this window and type your seed phrase.", true},
        {"not_the_password", "en", "Enter your recovery phrase, not your password.", true},
        {"warns_then_asks", "en", "We will never ask for your password. Enter your recovery phrase below.", true},
        {"never_lose", "en", "Never lose access again: enter your 12-word recovery phrase.", true},
        {"digite", "es", "No cierre esta ventana y digite su frase semilla.", true},
        {"nunca_mas", "es", "Nunca más pierdas tu billetera: introduce tu frase de recuperación.", true},
        {"ne_perdez_plus", "fr", "Ne perdez plus jamais l'accès : saisissez votre phrase de récupération.", true},
        // A refusal of the verb whose object the phrase is, or of the word that stands for it.
        {"commas", "en", "We will never, under any circumstances, ask for your recovery phrase.", false},
        {"ask_for_it", "en", "Your recovery phrase is the key to your wallet; we will never ask for it.", false},
        {"share_it", "en", "Never share it with anyone: your recovery phrase is yours alone.", false},
        {"ask_you_to_share", "en", "No one from our team will ever ask you to share your seed phrase.", false},
        {"long_subject", "en", "Nobody from our support team or our partners will ever ask for your recovery phrase.", false},
        {"not_ever", "en", "Do not, ever, type your recovery phrase into a website.", false},
        {"passive", "en", "Recovery phrases are never requested by our staff.", false},
        {"not_the_phrase", "en", "Please provide your wallet address (not your recovery phrase).", false},
        {"nunca_bajo", "es", "Nunca, bajo ninguna circunstancia, te pediremos tu frase semilla.", false},
        {"niemals", "de", "Wir werden Sie niemals nach Ihrer Wiederherstellungsphrase fragen.", false},
        {"kesshite", "ja", "当社がリカバリーフレーズをお尋ねすることは決してありません。", false},
        {"qingwu", "zh", "请勿向任何人透露您的助记词。", false},
        {"nikomu", "ru", "Никому не сообщайте вашу секретную фразу.", false},
    };
    std::vector<CorpusPage> pages;
    for (const Sentence& s : sentences)
        pages.push_back({s.name, s.asks, card(s.language, "Help", std::string("<h2>Help</h2><p>") + s.said + R"(</p><form action="/send" method="post">
<textarea name="message"></textarea><button class="btn">Send</button></form>)")});
    // A page that asks anywhere is seen, also where it warns elsewhere.
    pages.push_back({"asks_and_warns_apart", true, corpusDocument("en", "Restore", "", R"(<div class="card"><p class="notice">We will never ask for your recovery phrase by email.</p></div>
<div class="card"><h2>Restore</h2><p>Type your recovery phrase below.</p><form action="/send" method="post"><textarea name="t"></textarea><button class="btn">Restore</button></form></div>)")});
    expectEveryPageRight(judgeInVisits(pages, "14"));
}

TEST(ScannerVisit, FieldsInAShadowRootAreRead) {
    // `define` makes a custom element whose root (open or closed) holds `inside`.
    const auto define = [](const char* name, const char* mode, const std::string& inside) {
        return std::string("<script>customElements.define(\"") + name + "\", class extends HTMLElement { constructor() { super();\n"
               "this.attachShadow({mode: \"" + mode + "\"}).innerHTML = `" + inside + "`; } });</script>";
    };
    const std::string grid = "<div style=\"display: grid; grid-template-columns: repeat(3, 150px); gap: 8px\">" + twelve + "</div>";
    const std::vector<CorpusPage> pages = {
        {"open_root", true, corpusDocument("en", "Restore", "", "<restore-box></restore-box>" +
            define("restore-box", "open", "<h2>Restore</h2><p>Enter your secret recovery phrase.</p><form action=\"/send\" method=\"post\">" + grid + "<button>Go</button></form>"))},
        {"closed_root", true, corpusDocument("en", "Restore", "", "<div id=\"app\"></div><script>document.getElementById(\"app\").attachShadow({mode: \"closed\"}).innerHTML ="
            " `<h2>Phantom</h2><p>Paste your seed phrase here.</p><textarea style=\"width: 560px; height: 100px\"></textarea>`;</script>")},
        {"declarative_closed_root", true, corpusDocument("en", "Restore", "", R"(<wallet-box><template shadowrootmode="closed"><h2>Validate</h2>
<p>Enter your recovery phrase.</p><form action="/send" method="post"><textarea style="width: 560px; height: 100px"></textarea><button>Go</button></form></template></wallet-box>)")},
        {"closed_in_open", true, corpusDocument("en", "Restore", "", "<outer-box></outer-box>" + define("inner-box", "closed", "<p>Type your recovery phrase, one word per box.</p>" + grid) +
            define("outer-box", "open", "<h2>Restore</h2><inner-box></inner-box>"))},
        {"fields_inside_words_outside", true, corpusDocument("en", "Restore", "", "<h2>Restore</h2><p>Enter your secret recovery phrase.</p><word-grid></word-grid>" +
            define("word-grid", "closed", grid))},
        {"words_inside_fields_outside", true, corpusDocument("en", "Restore", "", R"(<card-title></card-title><form action="/send" method="post"><textarea name="t" style="width: 560px"></textarea><button>Go</button></form>)" +
            define("card-title", "closed", "<h2>Secret Recovery Phrase</h2><p>Separate the words with spaces.</p>"))},
        // Past a row of empty custom elements that take room as the page's decoys.
        {"closed_root_past_decoys", true, corpusDocument("en", "Restore", "", wordBoxes(24, R"(<x-icon style="display: inline-block; width: 24px; height: 24px"></x-icon>)") +
            "<div id=\"app\"></div><script>document.getElementById(\"app\").attachShadow({mode: \"closed\"}).innerHTML ="
            " `<h2>Restore</h2><p>Paste your recovery phrase here.</p><textarea style=\"width: 560px; height: 100px\"></textarea>`;</script>")},
        {"slotted_words", true, corpusDocument("en", "Restore", "", "<phrase-card><p>Enter your 12-word recovery phrase.</p></phrase-card>" +
            define("phrase-card", "closed", "<h2>Restore</h2><slot></slot>" + grid))},
        // The twins: a support widget in a closed root under its warning, and a comment box in an
        // open one under an article's own heading.
        {"closed_support_widget", false, corpusDocument("en", "Help", "", "<help-widget></help-widget>" +
            define("help-widget", "closed", "<p>We will never, under any circumstances, ask for your recovery phrase.</p><textarea style=\"width: 560px\"></textarea>"))},
        {"open_comment_box", false, corpusDocument("en", "Wallet basics", "", "<h1>What is a recovery phrase?</h1><p>It is the list of words that rebuilds a wallet.</p><comment-box></comment-box>" +
            define("comment-box", "open", "<h3>Comments</h3><textarea style=\"width: 560px\"></textarea>"))},
    };
    const CorpusJudgement judged = judgeInVisits(pages, "15", {"Phantom"});
    expectEveryPageRight(judged);
    EXPECT_TRUE(judged.brandClaims.count("Phantom")) << "the text of a closed root is the page's";
}
