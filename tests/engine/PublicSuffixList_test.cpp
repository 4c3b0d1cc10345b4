#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/DissectedURL.h"
#include "engine/PublicSuffixList.h"

#if __has_include(<libpsl.h>)
#include <libpsl.h>
#define GW_HAVE_LIBPSL 1
#endif

namespace gw {
namespace {

using TextSet = PublicSuffixList::TextSet;
using Answer = std::optional<std::string>;

TEST(PublicSuffixListParse, KeepsSectionsApart) {
    const auto list = PublicSuffixList::parse(
        "// ===BEGIN ICANN DOMAINS===\n"
        "com\n"
        "*.ck\n"
        "!w.ck\n"
        "// ===END ICANN DOMAINS===\n"
        "// ===BEGIN PRIVATE DOMAINS===\n"
        "q.com\n");
    EXPECT_EQ(list.rules(), (TextSet{"com", "q.com"}));
    EXPECT_EQ(list.icannRules(), (TextSet{"com"}));
    EXPECT_EQ(list.wildcards(), (TextSet{"ck"}));
    EXPECT_EQ(list.icannWildcards(), (TextSet{"ck"}));
    EXPECT_EQ(list.exceptions(), (TextSet{"w.ck"}));
    EXPECT_EQ(list.icannExceptions(), (TextSet{"w.ck"}));
}

TEST(PublicSuffixListParse, SectionMarkers) {
    // Without a begin marker every rule is an ICANN rule.
    const auto plain = PublicSuffixList::parse("com\nnet\n");
    EXPECT_EQ(plain.icannRules(), (TextSet{"com", "net"}));
    // A begin marker outside a comment still suppresses the default, but opens no section.
    const auto onRuleLine = PublicSuffixList::parse("com\nBEGIN ICANN DOMAINS\nnet\n");
    EXPECT_TRUE(onRuleLine.icannRules().empty());
    EXPECT_EQ(onRuleLine.rules(), (TextSet{"com", "net", "begin"}));
    // A comment holding both markers ends the section.
    const auto both = PublicSuffixList::parse("// BEGIN ICANN DOMAINS\na\n// BEGIN ICANN DOMAINS END ICANN DOMAINS\nb\n");
    EXPECT_EQ(both.icannRules(), (TextSet{"a"}));
    EXPECT_EQ(both.rules(), (TextSet{"a", "b"}));
    // Markers are case-sensitive.
    const auto lower = PublicSuffixList::parse("// BEGIN ICANN DOMAINS\na\n// end icann domains\nb\n");
    EXPECT_EQ(lower.icannRules(), (TextSet{"a", "b"}));
}

TEST(PublicSuffixListParse, RuleText) {
    const auto list = PublicSuffixList::parse(
        "Foo.COM and more words\n"
        "bar.com\tand words\n"       // the tab does not end the rule, which then cannot canonicalise
        "  \u3000 Baz.net \t\n"       // horizontal white space is trimmed
        "!\n*.\n"                      // leave nothing
        "a.*.org\n"                    // star not at the start
        "\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444\n"
        "\n\n");
    EXPECT_EQ(list.rules(), (TextSet{"foo.com", "baz.net", "xn--e1afmkfd.xn--p1ai"}));
    EXPECT_TRUE(list.wildcards().empty());
    EXPECT_TRUE(list.exceptions().empty());
}

TEST(PublicSuffixListParse, OnlyALoneLineFeedEndsALine) {
    // A carriage return and line feed are one character that stays inside the line; a lone
    // carriage return stays in the rule and is trimmed by the canonicaliser.
    const auto list = PublicSuffixList::parse("com\r\nnet\norg\r\rx\nedu\r\n");
    EXPECT_EQ(list.rules(), (TextSet{"edu"}));
    const auto crOnly = PublicSuffixList::parse("com\r\nnet\r");
    EXPECT_TRUE(crOnly.rules().empty());
    const auto trailingCR = PublicSuffixList::parse("com\r");
    EXPECT_EQ(trailingCR.rules(), (TextSet{"com"}));
}

TEST(PublicSuffixListParse, EmptyText) {
    const auto list = PublicSuffixList::parse("// nothing here\n\n   \n");
    EXPECT_TRUE(list.rules().empty());
    EXPECT_TRUE(list.icannRules().empty());
    EXPECT_EQ(list.registrableDomain("a.b.c", false), Answer("b.c"));
}

TEST(PublicSuffixList, ConstructorCanonicalisesAndDefaultsICANNSets) {
    const PublicSuffixList list({"CO.UK.", " uk", "a_b", "\u0440\u0444"}, {"CK"}, {"W.CK"});
    EXPECT_EQ(list.rules(), (TextSet{"co.uk", "uk", "xn--p1ai"}));
    EXPECT_EQ(list.icannRules(), list.rules());
    EXPECT_EQ(list.icannWildcards(), (TextSet{"ck"}));
    EXPECT_EQ(list.icannExceptions(), (TextSet{"w.ck"}));
    const PublicSuffixList explicitEmpty({"com"}, {}, {}, TextSet{}, TextSet{}, TextSet{});
    EXPECT_TRUE(explicitEmpty.icannRules().empty());
    EXPECT_EQ(list, PublicSuffixList({"co.uk", "uk", "xn--p1ai"}, {"ck"}, {"w.ck"}));
    EXPECT_FALSE(list == explicitEmpty);
}

struct LookupCase {
    std::string host;
    bool icannOnly;
    Answer expected;
};

void expectAnswers(const PublicSuffixList& list, const std::vector<LookupCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(list.registrableDomain(c.host, c.icannOnly), c.expected) << c.host << (c.icannOnly ? " (icann)" : "");
    }
}

TEST(PublicSuffixListLookup, PlainRules) {
    expectAnswers(PublicSuffixList({"uk", "co.uk"}, {}, {}),
                  {{"a.b.co.uk", false, "b.co.uk"}, {"co.uk", false, std::nullopt}, {"uk", false, std::nullopt},
                   {"a.b.zz", false, "b.zz"}, {"zz", false, std::nullopt}, {"", false, std::nullopt},
                   {"a_b.co.uk", false, std::nullopt}, {"  A.B.CO.UK.  ", false, "b.co.uk"}});
}

TEST(PublicSuffixListLookup, WildcardsAndExceptions) {
    const PublicSuffixList list({}, {"ck"}, {"w.ck"});
    expectAnswers(list, {{"a.b.ck", false, "a.b.ck"},
                         {"x.a.b.ck", false, "a.b.ck"},
                         {"b.ck", false, std::nullopt},
                         {"ck", false, std::nullopt},
                         {"w.ck", false, "w.ck"},
                         {"x.w.ck", false, "w.ck"}});
}

TEST(PublicSuffixListLookup, ExceptionBeatsLongerPlainMatch) {
    const PublicSuffixList list({"x.y.z"}, {}, {"y.z"});
    expectAnswers(list, {{"w.x.y.z", false, "y.z"}, {"y.z", false, "y.z"}});
}

TEST(PublicSuffixListLookup, ExceptionOfATopLevelLabel) {
    // The suffix is then empty and the registrable domain is the last label.
    const PublicSuffixList list({"com"}, {}, {"com"});
    expectAnswers(list, {{"com", false, "com"}, {"a.com", false, "com"}});
}

TEST(PublicSuffixListLookup, LongestMatchWins) {
    const PublicSuffixList list({"com", "b.c.com"}, {"c.com"}, {});
    expectAnswers(list, {{"a.b.c.com", false, "a.b.c.com"}, {"x.c.com", false, std::nullopt},
                         {"y.x.c.com", false, "y.x.c.com"}, {"d.com", false, "d.com"}});
}

TEST(PublicSuffixListLookup, PrivateRulesOnlyWithAllRules) {
    const auto list = PublicSuffixList::parse(
        "// ===BEGIN ICANN DOMAINS===\ncom\n// ===END ICANN DOMAINS===\n// ===BEGIN PRIVATE DOMAINS===\nq.com\n");
    expectAnswers(list, {{"x.q.com", false, "x.q.com"}, {"x.q.com", true, "q.com"}, {"q.com", false, std::nullopt},
                         {"q.com", true, "q.com"}});
}

TEST(PublicSuffixListLookup, Fallback) {
    const auto& list = PublicSuffixList::fallback();
    EXPECT_EQ(list.rules().size(), 45u);
    EXPECT_EQ(list.icannRules(), list.rules());
    EXPECT_TRUE(list.wildcards().empty());
    EXPECT_TRUE(list.exceptions().empty());
    for (const bool icann : {false, true}) {
        expectAnswers(list, {{"A.B.C.COM.", icann, "c.com"}, {"localhost", icann, std::nullopt},
                             {"a.localhost", icann, "a.localhost"}, {"a.b.co.uk", icann, "b.co.uk"},
                             {"192.168.1.10", icann, "1.10"}, {"", icann, std::nullopt},
                             {"a b", icann, std::nullopt}, {"[::1]", icann, std::nullopt},
                             {"\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444", icann, "xn--e1afmkfd.xn--p1ai"}});
    }
}

TEST(PublicSuffixListLookup, FallbackIsBuiltOnceAcrossThreads) {
    std::vector<const PublicSuffixList*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &PublicSuffixList::fallback(); });
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen.front());
}

TEST(PublicSuffixListLookup, CopiesShareAnswers) {
    const auto list = PublicSuffixList::parse("*.ck\n!www.ck\ncom\n");
    const PublicSuffixList copy = list;
    EXPECT_EQ(copy, list);
    EXPECT_EQ(copy.registrableDomain("www.ck", false), Answer("www.ck"));
}

std::string readDataFile(const std::string& name) {
    std::ifstream in(std::string(GW_DATA_DIR) + "/threat-lists/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PublicSuffixListRealList, ParsesEveryRule) {
    const auto text = readDataFile("public_suffix_list.dat");
    ASSERT_FALSE(text.empty());
    const auto list = PublicSuffixList::parse(text);
    EXPECT_GT(list.rules().size(), 9000u);
    EXPECT_LT(list.icannRules().size(), list.rules().size());
    EXPECT_TRUE(list.wildcards().count("ck"));
    EXPECT_TRUE(list.exceptions().count("www.ck"));
    expectAnswers(list, {{"a.b.co.uk", false, "b.co.uk"}, {"www.ck", false, "www.ck"}, {"a.b.ck", false, "a.b.ck"},
                         {"x.blogspot.com", false, "x.blogspot.com"}, {"x.blogspot.com", true, "blogspot.com"}});
}

#ifdef GW_HAVE_LIBPSL

// libpsl's registrable domain, with all rules or with the ICANN rules only.
Answer libpslRegistrableDomain(const psl_ctx_t* psl, const std::string& host, bool icannOnly) {
    if (!icannOnly) {
        const char* found = psl_registrable_domain(psl, host.c_str());
        return found ? Answer(found) : std::nullopt;
    }
    const char* domain = host.c_str();
    const char* registrable = nullptr;
    while (!psl_is_public_suffix2(psl, domain, PSL_TYPE_ICANN)) {
        const char* dot = std::strchr(domain, '.');
        if (dot == nullptr) break;
        registrable = domain;
        domain = dot + 1;
    }
    return registrable ? Answer(registrable) : std::nullopt;
}

// Each rule of the list as a host: the exception without its "!", a wildcard with a label in
// place of its "*"; in the list's own spelling (Unicode letters stay) and canonical.
struct RuleHost {
    std::string written;
    std::string canonical;
};

std::vector<RuleHost> ruleHosts(const std::string& text) {
    std::vector<RuleHost> hosts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 2, "//") == 0) continue;
        std::string rule = line.substr(first, line.find_first_of(" \t", first) - first);
        if (rule.starts_with("!")) rule.erase(0, 1);
        if (rule.starts_with("*.")) rule.replace(0, 1, "wild");
        if (auto host = DissectedURL::canonicalASCIIHost(rule)) hosts.push_back({rule, *host});
    }
    return hosts;
}

// Every rule of the real list, as the rule itself and with one and two labels in front, under
// all rules and under ICANN rules only, answered by libpsl and by us. Our deliberate differences
// from libpsl (DeliberateDifferencesFromLibpsl below) do not arise from this list's rules, so
// the answers must agree everywhere. Unicode rules are also asked in Unicode letters; libpsl
// answers those in Unicode, we in the canonical ASCII form.
TEST(PublicSuffixListRealList, AgreesWithLibpsl) {
    const std::string path = std::string(GW_DATA_DIR) + "/threat-lists/public_suffix_list.dat";
    psl_ctx_t* psl = psl_load_file(path.c_str());
    ASSERT_NE(psl, nullptr);
    const auto text = readDataFile("public_suffix_list.dat");
    const auto list = PublicSuffixList::parse(text);
    const auto rules = ruleHosts(text);
    ASSERT_GT(rules.size(), 9000u);

    size_t compared = 0;
    size_t unicodeCompared = 0;
    std::map<std::string, std::pair<Answer, Answer>> differences;
    for (const auto& rule : rules) {
        const bool unicode = rule.written != rule.canonical;
        for (const std::string prefix : {"", "a.", "b.a."}) {
            for (const bool icann : {false, true}) {
                const std::string host = prefix + rule.canonical;
                const Answer ours = list.registrableDomain(host, icann);
                const Answer theirs = libpslRegistrableDomain(psl, host, icann);
                ++compared;
                if (ours != theirs) differences[host + (icann ? " icann" : " all")] = {ours, theirs};
                if (!unicode) continue;
                const std::string written = prefix + rule.written;
                const Answer oursUnicode = list.registrableDomain(written, icann);
                Answer theirsUnicode = libpslRegistrableDomain(psl, written, icann);
                if (theirsUnicode) theirsUnicode = DissectedURL::canonicalASCIIHost(*theirsUnicode);
                ++unicodeCompared;
                if (oursUnicode != theirsUnicode) {
                    differences[written + (icann ? " icann" : " all")] = {oursUnicode, theirsUnicode};
                }
            }
        }
    }
    psl_free(psl);
    for (const auto& [key, answers] : differences) {
        ADD_FAILURE() << key << ": ours " << answers.first.value_or("-") << ", libpsl " << answers.second.value_or("-");
    }
    EXPECT_GT(compared, 50000u);
    EXPECT_GT(unicodeCompared, 1000u);
}

// Where we answer differently from libpsl on purpose, each case with its reason.
TEST(PublicSuffixListRealList, DeliberateDifferencesFromLibpsl) {
    const std::string text =
        "// ===BEGIN ICANN DOMAINS===\nz\nx.y.z\n!y.z\nuk\nco.uk\nck\n*.ck\nt\n!t\n// ===END ICANN DOMAINS===\n";
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(file, nullptr);
    psl_ctx_t* psl = psl_load_fp(file);
    std::fclose(file);
    ASSERT_NE(psl, nullptr);
    const auto list = PublicSuffixList::parse(text);
    struct Difference {
        std::string host;
        Answer ours;
        Answer libpsl;
        const char* reason;
    };
    const std::vector<Difference> differences = {
        {"w.x.y.z", "y.z", "w.x.y.z", "an exception prevails over any plain rule, also a longer one"},
        {"t", "t", std::nullopt, "an exception naming a top-level label leaves an empty suffix"},
        {"A.B.CO.UK", "b.co.uk", "CO.UK", "hosts are canonicalised first (letter case)"},
        {"a.b.co.uk.", "b.co.uk", "uk.", "hosts are canonicalised first (outer dots)"},
        {"a..b.ck", std::nullopt, "a..b.ck", "a host that does not canonicalise has no registrable domain"},
        {"a_b.x.ck", std::nullopt, "a_b.x.ck", "a host that does not canonicalise has no registrable domain"},
    };
    for (const auto& d : differences) {
        EXPECT_EQ(list.registrableDomain(d.host, false), d.ours) << d.host << ": " << d.reason;
        EXPECT_EQ(libpslRegistrableDomain(psl, d.host, false), d.libpsl) << d.host << ": " << d.reason;
    }
    psl_free(psl);
}

#endif

}  // namespace
}  // namespace gw
