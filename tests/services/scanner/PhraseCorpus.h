// The recovery-phrase corpus: labelled restore and import pages and calm pages (PhraseCorpusKits.h,
// PhraseCorpusCalm.h), and how a few visits read them all, shared by the visit test that holds
// every page to its label and the benchmark that prints recall and false alarms.
//
// Each page is a frame of a page of frames, so that one visit reads many of them: a frame is read as
// a page is. A page's forms send to an origin named for it ("https://<name>.example"), or, for a
// form its author meant as a decoy (action "/decoy"), to "https://<name>-decoy.example", which must
// never be seen asking; a page whose fields are in no form is served from an origin of its own,
// which its loose fields' entry names. The report's forms then say which pages asked.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/FlightCheckReport.h"
#include "tests/services/scanner/PhraseCorpusCalm.h"
#include "tests/services/scanner/PhraseCorpusKits.h"

namespace gw::test {

inline std::vector<CorpusPage> phraseCorpus() {
    std::vector<CorpusPage> all = corpusKits();
    for (CorpusPage& page : corpusCalmPages())
        all.push_back(std::move(page));
    return all;
}

// A page whose fields are in no form: it needs an origin of its own.
inline bool corpusPageIsLoose(const CorpusPage& page) { return page.html.find("<form") == std::string::npos; }

inline std::string corpusFormOrigin(const CorpusPage& page, bool decoy = false) {
    std::string host = page.name;
    std::replace(host.begin(), host.end(), '_', '-');
    return "https://" + host + (decoy ? "-decoy" : "") + ".example";
}

// The page as a frame serves it: its forms send to the origins named for it.
inline std::string corpusFrame(const CorpusPage& page) {
    std::string html = page.html;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{R"(action="/decoy)", "action=\"" + corpusFormOrigin(page, true) + "/decoy"},
                                   {R"(action="/)", "action=\"" + corpusFormOrigin(page) + "/"}})
        for (std::size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size()))
            html.replace(at, from.size(), to);
    return html;
}

// The corpus's pages in groups, one group a visit: few enough that every form a group's pages hold
// fits the report's list of forms (32), each page holding at most two.
inline std::vector<std::vector<std::size_t>> corpusVisits(std::size_t pages, std::size_t perVisit = 15) {
    std::vector<std::vector<std::size_t>> visits((pages + perVisit - 1) / perVisit);
    for (std::size_t i = 0; i < pages; ++i)
        visits[i % visits.size()].push_back(i);
    return visits;
}

// The page of frames of a visit, from each frame's address.
inline std::string corpusFrameSet(const std::vector<std::string>& frameAddresses) {
    std::string frames;
    for (const std::string& address : frameAddresses)
        frames += "<iframe src=\"" + address + "\" width=\"1000\" height=\"700\"></iframe>";
    return "<!doctype html><html><head><title>Pages</title></head><body>" + frames + "</body></html>";
}

struct CorpusJudgement {
    std::vector<std::string> missed;       // pages that ask, seen asking nowhere
    std::vector<std::string> falseAlarms;  // calm pages seen asking, and decoy forms
    std::vector<std::string> unread;       // visits whose pages were not all read, with why
    std::map<std::string, std::set<std::string>> kinds;  // of the fields of each page's forms, by page
    std::set<std::string> brandClaims;                    // of every visit
    int kits = 0, kitsSeen = 0, calm = 0, calmFlagged = 0;
};

// Judges the pages of one visit from its report. looseOrigin: the origin a loose page was served from.
inline void judgeCorpusVisit(const FlightCheck::Report& report, const std::vector<CorpusPage>& corpus, const std::vector<std::size_t>& pages,
                             const std::map<std::size_t, std::string>& looseOrigin, CorpusJudgement& judged) {
    if (report.contactState != FlightCheck::ContactState::contactObserved || !report.evidence.page.domAnalyzed ||
        !report.evidence.page.framesAnalyzed) {
        std::string why = "pages";
        for (std::size_t i : pages)
            why += " " + corpus[i].name;
        why += " were not all read; limitations:";
        for (const FlightCheck::Limitation& limitation : report.limitations)
            why += " " + limitation.code + "@" + limitation.stage;
        judged.unread.push_back(why);
        return;
    }
    std::set<std::string> asking;
    std::map<std::string, std::set<std::string>> kinds;
    for (const FlightCheck::FormEvidence& form : report.evidence.forms) {
        kinds[form.actionOrigin].insert(form.fieldKinds.begin(), form.fieldKinds.end());
        if (std::count(form.fieldKinds.begin(), form.fieldKinds.end(), "seed_phrase"))
            asking.insert(form.actionOrigin);
    }
    judged.brandClaims.insert(report.evidence.page.brandClaims.begin(), report.evidence.page.brandClaims.end());
    for (std::size_t i : pages) {
        const CorpusPage& page = corpus[i];
        const auto loose = looseOrigin.find(i);
        const std::string origin = loose != looseOrigin.end() ? loose->second : corpusFormOrigin(page);
        judged.kinds[page.name] = kinds[origin];
        const bool seen = asking.count(origin) != 0;
        if (asking.count(corpusFormOrigin(page, true)))
            judged.falseAlarms.push_back(page.name + " (its decoy)");
        (page.asks ? judged.kits : judged.calm) += 1;
        if (page.asks && seen)
            ++judged.kitsSeen;
        else if (page.asks)
            judged.missed.push_back(page.name);
        else if (seen) {
            ++judged.calmFlagged;
            judged.falseAlarms.push_back(page.name);
        }
    }
}

}  // namespace gw::test
