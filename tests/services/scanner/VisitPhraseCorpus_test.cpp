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
CorpusJudgement judgeInVisits(const std::vector<CorpusPage>& pages, const std::string& block) {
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
