#include "engine/ThreatLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/ConfusableSkeleton.h"

namespace gw {
namespace {

using Files = ThreatData::DataFiles;

Files validFiles() {
    return Files{{"bad-domains.txt", "# known bad\nshop.test\n"},
                 {"shorteners.txt", "sho.rt\n"},
                 {"brands.txt", "acme=acme.test,acme-mail.test\n"},
                 {"public_suffix_list.dat", "// rules\ntest\n"}};
}

std::optional<ThreatLists> parseWith(const std::string& name, const std::string& content) {
    Files files = validFiles();
    files[name] = content;
    return ThreatData::parseLists(files, "7", std::nullopt);
}

std::set<std::string> members(const HostSet& set) {
    std::set<std::string> out;
    for (const std::string_view name : set) out.emplace(name);
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ThreatLists, ParsesValidFilesIntoTheirLists) {
    const auto date = std::chrono::sys_seconds(std::chrono::seconds(1'800'000'000));
    const auto lists = ThreatData::parseLists(validFiles(), "42", date);
    ASSERT_TRUE(lists);
    EXPECT_EQ(members(lists->badDomains()), std::set<std::string>{"shop.test"});
    EXPECT_EQ(members(lists->shorteners()), std::set<std::string>{"sho.rt"});
    ASSERT_EQ(lists->brands().size(), 1u);
    const auto key = ConfusableSkeleton::analyze("acme")->skeleton;
    EXPECT_EQ(lists->brands().at(key), (std::vector<std::string>{"acme.test", "acme-mail.test"}));
    EXPECT_EQ(lists->version(), "42");
    EXPECT_EQ(lists->date(), date);
    EXPECT_EQ(lists->psl().registrableDomain("a.b.test", false), "b.test");
}

struct FileCase {
    const char* name;
    std::string file;
    std::string content;
    bool accepted;
};

class FileRules : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileRules, AcceptOrRefuseTheBundle) {
    const auto& c = GetParam();
    EXPECT_EQ(parseWith(c.file, c.content).has_value(), c.accepted) << c.name;
}

const std::string bad = "bad-domains.txt";
const std::string shorteners = "shorteners.txt";
const std::string brands = "brands.txt";
const std::string suffixes = "public_suffix_list.dat";

std::vector<FileCase> fileCases() {
    std::vector<FileCase> cases = {
        {"only comments and blanks", bad, "# one\n\n   \n# two\n", false},
        {"empty file", bad, "", false},
        {"empty brands", brands, "", false},
        {"upper case read in lower case", bad, "Shop.TEST\n", true},
        {"repeat after lower-casing", bad, "Shop.TEST\nshop.test\n", false},
        {"trailing dot", bad, "shop.test.\n", false},
        {"unicode letters", bad, "b\xC3\xBC" "cher.test\n", false},
        {"xn-- form", bad, "xn--bcher-kva.test\n", true},
        {"repeat in shorteners", shorteners, "sho.rt\nsho.rt\n", false},
        {"space inside", bad, "shop .test\n", false},
        {"surrounding white space", bad, "  shop.test\t\n", true},
        {"no-break space trimmed", bad, "shop.test\xC2\xA0\n", true},
        {"kelvin sign lower-cases to k", bad, "\xE2\x84\xAA" "ey.test\n", true},
        {"comment only at line start", bad, "shop.test # note\n", false},
        {"hash extended by a combining mark is no comment", bad, "#\xCC\x81 note\nshop.test\n", false},
        {"CRLF lines form one line", bad, "shop.test\r\n", true},
        {"CRLF joins two domains", bad, "shop.test\r\nother.test\r\n", false},
        {"invalid UTF-8", bad, "shop.test\n\xC3\x28\n", false},
        {"overlong UTF-8", bad, "shop.test\n\xC0\xAF\n", false},
        {"NUL in bad domains", bad, std::string("shop.test\n\0", 11), false},
        {"NUL in shorteners", shorteners, std::string("sho.rt\0\n", 8), false},
        {"NUL in brands", brands, std::string("acme=acme.test\n#\0\n", 18), false},
        {"NUL in suffixes", suffixes, std::string("test\n\0", 6), false},
        {"IPv4 entry", bad, "203.0.113.5\n", true},
        {"brand line", brands, "acme=acme.test,acme-mail.test\n", true},
        {"brand upper case", brands, "ACME=ACME.test\n", true},
        {"space before =", brands, "acme =acme.test\n", false},
        {"space after =", brands, "acme= acme.test\n", false},
        {"space after comma", brands, "acme=acme.test, acme-mail.test\n", false},
        {"two commas", brands, "acme=acme.test,,acme-mail.test\n", false},
        {"trailing comma", brands, "acme=acme.test,\n", false},
        {"no =", brands, "acme acme.test\n", false},
        {"empty name", brands, "=acme.test\n", false},
        {"empty domain part", brands, "acme=\n", false},
        {"second = in domains", brands, "acme=acme.test=x\n", false},
        {"same domain twice on a line", brands, "acme=acme.test,acme.test\n", false},
        {"same name twice", brands, "acme=acme.test\nacme=acme-mail.test\n", false},
        {"same name in two normal forms", brands, "caf\xC3\xA9=cafe.test\ncafe\xCC\x81=cafe2.test\n", false},
        {"same domain under two names", brands, "acme=acme.test\nacmecorp=acme.test\n", true},
        {"brand name 128 bytes", brands, std::string(128, 'a') + "=acme.test\n", true},
        {"brand name 129 bytes", brands, std::string(129, 'a') + "=acme.test\n", false},
        {"brand name with no-break space", brands, "ac\xC2\xA0me=acme.test\n", false},
        {"suffixes only comments", suffixes, "// one\n\n  // two\n", false},
        {"suffixes one rule", suffixes, "whatever rule\n", true},
        {"suffixes rule after tabs", suffixes, "\t \tcom\n", true},
        {"suffixes empty", suffixes, "", false},
        {"suffixes invalid UTF-8", suffixes, "com\n\xFF\n", false},
    };
    for (const auto& file : {bad, shorteners, brands, suffixes}) {
        const std::string prefix = file == suffixes ? "//" : "#";
        const std::string valid = validFiles()[file];
        cases.push_back({"comment line of 4096 bytes", file, prefix + std::string(4096 - prefix.size(), 'x') + "\n" + valid, true});
        cases.push_back({"comment line of 4097 bytes", file, prefix + std::string(4097 - prefix.size(), 'x') + "\n" + valid, false});
        cases.push_back({"last line of 4097 bytes", file, valid + prefix + std::string(4097 - prefix.size(), 'x'), false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(All, FileRules, ::testing::ValuesIn(fileCases()));

TEST(ThreatLists, MissingFileRefusesTheBundle) {
    for (const auto& name : {bad, shorteners, brands, suffixes}) {
        Files files = validFiles();
        files.erase(name);
        EXPECT_FALSE(ThreatData::parseLists(files, "1", std::nullopt)) << name;
    }
}

TEST(ThreatLists, BrandNamesSharingASkeletonMerge) {
    // "paypa1" sorts before "paypal" and shares its skeleton (the digit 1 becomes the letter l).
    const auto lists = parseWith(brands, "paypal=paypal.com,shared.test\npaypa1=other.test,shared.test\n");
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->brands().size(), 1u);
    EXPECT_EQ(lists->brands().begin()->first, ConfusableSkeleton::analyze("paypal")->skeleton);
    EXPECT_EQ(lists->brands().begin()->second,
              (std::vector<std::string>{"other.test", "shared.test", "paypal.com"}));
}

TEST(ThreatLists, MeaningfulLinesAndLineBound) {
    EXPECT_FALSE(ThreatData::meaningfulLines(std::nullopt, U'#'));
    EXPECT_FALSE(ThreatData::meaningfulLines(std::string_view(), U'#'));
    EXPECT_EQ(ThreatData::meaningfulLines(std::string_view("# c\n A.Test \n\n#x\nb\r\nc\n"), U'#'),
              (std::vector<std::string>{"a.test", "b\r\nc"}));
    EXPECT_TRUE(ThreatData::linesAreBounded(std::string(4096, 'a') + "\n" + std::string(4096, 'b')));
    EXPECT_FALSE(ThreatData::linesAreBounded(std::string(4097, 'a')));
    // Every line feed ends a run for the bound, also one after a carriage return.
    EXPECT_TRUE(ThreatData::linesAreBounded(std::string(4095, 'a') + "\r\n" + std::string(4096, 'b')));
}

TEST(ThreatLists, EmptyListsUseTheFallbackSuffixList) {
    const ThreatLists& empty = ThreatLists::empty();
    EXPECT_EQ(&empty, &ThreatLists::empty());
    EXPECT_EQ(empty.version(), "none");
    EXPECT_FALSE(empty.date());
    EXPECT_TRUE(empty.badDomains().empty());
    EXPECT_TRUE(empty.shorteners().empty());
    EXPECT_TRUE(empty.brands().empty());
    EXPECT_TRUE(empty.psl() == PublicSuffixList::fallback());
    EXPECT_FALSE(empty.knownBadAddress("203.0.113.5"));
}

TEST(ThreatLists, InitializerCanonicalisesAndDrops) {
    const ThreatLists lists({"Shop.Test.", "not a host", "shop.test"}, {"SHO.RT"},
                            {{"Acme", {"ACME.test", "acme.test", "bad host"}}, {"nodomains", {"bad host"}}},
                            PublicSuffixList::fallback(), "3", std::nullopt);
    EXPECT_EQ(members(lists.badDomains()), std::set<std::string>{"shop.test"});
    EXPECT_EQ(members(lists.shorteners()), std::set<std::string>{"sho.rt"});
    ASSERT_EQ(lists.brands().size(), 1u);
    EXPECT_EQ(lists.brands().at(ConfusableSkeleton::analyze("acme")->skeleton), std::vector<std::string>{"acme.test"});
}

TEST(ThreatLists, LegacyIPv4FormsCompareAsDottedQuads) {
    struct Case {
        const char* host;
        std::optional<std::string> quad;
    };
    const Case cases[] = {{"3405803781", "203.0.113.5"},  {"0xcb.0.0x71.5", "203.0.113.5"},
                          {"203.0.113.05", "203.0.113.5"}, {"0313.0.0161.05", "203.0.113.5"},
                          {"203.7405573", "203.113.0.5"},  {"127.1", "127.0.0.1"},
                          {"08.1.1.1", "8.1.1.1"},         {"example.test", std::nullopt},
                          {"256.1.1.1", std::nullopt},     {"4294967296", std::nullopt},
                          {"[::1]", std::nullopt},         {"1..2", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(ThreatLists::dottedQuad(c.host), c.quad) << c.host;

    const auto lists = parseWith(bad, "0xcb.0.0x71.5\n10.0.0.1\nshop.test\n");
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->knownBadAddress("3405803781"), "203.0.113.5");
    EXPECT_EQ(lists->knownBadAddress("203.0.113.05"), "203.0.113.5");
    EXPECT_EQ(lists->knownBadAddress("10.2"), std::nullopt);
    EXPECT_EQ(lists->knownBadAddress("012.0.0.1"), "10.0.0.1");
    EXPECT_EQ(lists->knownBadAddress("shop.test"), std::nullopt);
    EXPECT_TRUE(lists->badDomains().contains("0xcb.0.0x71.5"));
}

TEST(HostSet, HoldsManyNamesAndLongOnes) {
    HostSet::Builder builder(10, 10);  // grows well past its first size
    std::vector<std::string> names;
    for (int i = 0; i < 50'000; ++i) names.push_back("host" + std::to_string(i) + ".test");
    names.push_back(std::string(300, 'a'));
    names.push_back(std::string(70'000, 'b'));
    for (const auto& name : names) EXPECT_TRUE(builder.insert(name));
    EXPECT_FALSE(builder.insert("host7.test"));
    const HostSet set = std::move(builder).finish();
    EXPECT_EQ(set.size(), names.size());
    for (const auto& name : names) ASSERT_TRUE(set.contains(name)) << name.substr(0, 20);
    EXPECT_FALSE(set.contains("host50000.test"));
    EXPECT_FALSE(set.contains(std::string(299, 'a')));
    std::vector<std::string> walked;
    for (const std::string_view name : set) walked.emplace_back(name);
    std::sort(walked.begin(), walked.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(walked, names);
    EXPECT_FALSE(HostSet().contains(""));
    EXPECT_EQ(HostSet().begin(), HostSet().end());
}

TEST(HostSet, FindsExactlyItsNamesAtEveryFillAndAcrossTheTableEnd) {
    // Small tables fill up to their limit, so that probes run long, cross groups of slots and wrap
    // around the end; every name is found and none of the near misses.
    for (const int count : {1, 7, 13, 14, 27, 100, 1'000}) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back("n" + std::to_string(i * 7919 % 100'003) + ".test");
        const HostSet set(names);
        ASSERT_EQ(set.size(), names.size());
        for (const auto& name : names) EXPECT_TRUE(set.contains(name)) << name;
        for (int i = 0; i < 3'000; ++i) {
            const std::string other = "n" + std::to_string(i * 7919 % 100'003) + ".tes";
            EXPECT_FALSE(set.contains(other)) << other;
            const std::string absent = "m" + std::to_string(i) + ".test";
            EXPECT_FALSE(set.contains(absent)) << absent;
        }
    }
}

// Names whose hashes fall in the first (or the last) 1/4,096 of the range: in a set of fewer than
// 16,380 names they all share its first (or last) bucket.
std::vector<std::string> crowdedNames(std::size_t count, bool last, const std::string& stem, int skip = 0) {
    constexpr std::uint64_t edge = std::uint64_t{1} << 52;
    std::vector<std::string> names;
    for (std::uint64_t i = 0; names.size() < count; ++i) {
        std::string name = stem + std::to_string(i) + ".test";
        const std::uint64_t hash = HostSet::hashOf(name);
        const bool crowded = last ? hash >= ~std::uint64_t{0} - edge + 1 : hash < edge;
        if (crowded && skip-- <= 0) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> walk(const HostSet& set) {
    std::vector<std::string> walked;
    for (const std::string_view name : set) walked.emplace_back(name);
    return walked;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostSet, FindsExactlyItsNamesAtEverySize) {
    // Every size up to 70 moves the edges between the (few) buckets; the names include an empty
    // one and long ones with five-byte lengths, and the near misses differ by length or one byte.
    for (std::size_t count = 0; count <= 70; ++count) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            if (i % 11 == 3) names.push_back(std::string(250 + i, 'l') + std::to_string(i));
            else names.push_back(i == 5 ? std::string() : "b" + std::to_string(i) + ".test");
        }
        const HostSet set(names);
        ASSERT_EQ(set.size(), count);
        EXPECT_EQ(set.empty(), count == 0);
        EXPECT_EQ(sorted(walk(set)), sorted(names)) << count;
        for (const auto& name : names) {
            EXPECT_TRUE(set.contains(name)) << count << " " << name.substr(0, 20);
            EXPECT_FALSE(set.contains(name + "x")) << count;
            if (!name.empty()) {
                EXPECT_FALSE(set.contains(name.substr(0, name.size() - 1))) << count;
                EXPECT_FALSE(set.contains("c" + name.substr(1))) << count;
            }
        }
        for (std::size_t i = count; i < count + 100; ++i) EXPECT_FALSE(set.contains("b" + std::to_string(i) + ".test"));
    }
}

TEST(HostSet, CrowdedFirstAndLastBucketsAndEmptyOnesBetween) {
    const auto first = crowdedNames(40, false, "first");
    const auto lastShort = crowdedNames(36, true, "last");
    // Long names at the far end: their records carry five-byte lengths.
    auto last = crowdedNames(4, true, std::string(300, 'z'));
    last.insert(last.begin(), lastShort.begin(), lastShort.end());
    std::vector<std::string> ordinary;
    for (int i = 0; i < 1'000; ++i) ordinary.push_back("o" + std::to_string(i) + ".test");
    // Absent names that would sit in the same crowded buckets.
    auto absent = crowdedNames(20, false, "first", 40);
    const auto absentLast = crowdedNames(20, true, "last", 36);
    absent.insert(absent.end(), absentLast.begin(), absentLast.end());
    for (int i = 1'000; i < 4'000; ++i) absent.push_back("o" + std::to_string(i) + ".test");

    struct Case {
        const char* name;
        std::vector<const std::vector<std::string>*> parts;
    };
    const Case cases[] = {
        {"crowded ends, nothing between", {&first, &last}},
        {"crowded ends around many ordinary names", {&first, &ordinary, &last}},
        {"only the last bucket", {&last}},
        {"only the first bucket", {&first}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto* part : c.parts) names.insert(names.end(), part->begin(), part->end());
        HostSet::Builder builder(names.size(), 0);
        for (const auto& name : names) ASSERT_TRUE(builder.insert(name)) << c.name;
        for (const auto& name : names) EXPECT_FALSE(builder.insert(name)) << c.name << " repeat " << name.substr(0, 20);
        const HostSet set = std::move(builder).finish();
        EXPECT_EQ(set.size(), names.size()) << c.name;
        for (const auto& name : names) EXPECT_TRUE(set.contains(name)) << c.name << " " << name.substr(0, 20);
        for (const auto& name : absent) EXPECT_FALSE(set.contains(name)) << c.name << " " << name.substr(0, 20);
        // Buckets follow their hashes' order and keep the order of adding within.
        const auto walked = walk(set);
        ASSERT_EQ(sorted(walked), sorted(names)) << c.name;
        const auto& front = *c.parts.front();
        const auto& back = *c.parts.back();
        EXPECT_TRUE(std::equal(front.begin(), front.end(), walked.begin())) << c.name;
        EXPECT_TRUE(std::equal(back.begin(), back.end(), walked.end() - static_cast<std::ptrdiff_t>(back.size())))
            << c.name;
        // Made from a list with repeats, the set holds each name once.
        std::vector<std::string> repeated = names;
        repeated.insert(repeated.end(), names.rbegin(), names.rend());
        EXPECT_EQ(sorted(walk(HostSet(repeated))), sorted(names)) << c.name;
    }
}

TEST(HostSet, HoldsItsRecordsAndAboutTwoBytesANameMore) {
    // The records (a name and its length) at their exact size, and a directory of a 32-bit offset
    // and a 32-bit filter per four names: no spare capacity left after the build.
    for (const std::size_t count : {1, 3, 17, 1'000, 60'000}) {
        HostSet::Builder builder(count * 3, count * 100);  // reserved far too much
        std::size_t recordBytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = i % 100 == 1 ? std::string(400, 'q') + std::to_string(i)
                                                  : "some-host-name-" + std::to_string(i) + ".test";
            recordBytes += name.size() + (name.size() < 255 ? 1 : 5);
            ASSERT_TRUE(builder.insert(name));
        }
        const HostSet set = std::move(builder).finish();
        EXPECT_GE(set.memoryBytes(), recordBytes) << count;
        EXPECT_LE(set.memoryBytes(), recordBytes + 2 * count + 12) << count;
    }
}

TEST(ThreatLists, ParsesTheRealLists) {
    const std::string folder = std::string(GW_DATA_DIR) + "/threat-lists/";
    Files files;
    for (const auto& name : {bad, shorteners, brands, suffixes}) files[name] = readFile(folder + name);
    const auto lists = ThreatData::parseLists(files, "1", std::nullopt);
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->badDomains().size(), 54'027u);
    // The names' own bytes with their lengths, and about two bytes each for the directory.
    EXPECT_LE(lists->badDomains().memoryBytes(), files[bad].size() + 3 * lists->badDomains().size());
    EXPECT_EQ(lists->shorteners().size(), 1'479u);
    EXPECT_EQ(lists->brands().size(), 70u);
    EXPECT_FALSE(lists->brandsMayNameIPv4Labels());
    EXPECT_TRUE(lists->badDomains().contains("0-chain.com"));
    EXPECT_TRUE(lists->shorteners().contains("bit.ly"));
    EXPECT_EQ(lists->psl().registrableDomain("a.b.example.co.uk", false), "example.co.uk");
}

}  // namespace
}  // namespace gw
