#include "stores/TrustedSitesText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "stores/Log.h"
#include "stores/TrustList.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using Problem = TrustedSitesText::Problem;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const PublicSuffixList& fullList() {
    static const PublicSuffixList list =
        PublicSuffixList::parse(contents(fs::path(GW_DATA_DIR) / "threat-lists" / "public_suffix_list.dat"));
    return list;
}

std::string lines(std::size_t count, const std::string& line = "") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += line + "\n";
    return text;
}

// The texts import refuses, each with its reason.
struct Refused {
    const char* name;
    std::string text;
    Problem problem;
};

std::vector<Refused> refusedTexts() {
    return {
        {"2,097,153 bytes", std::string(2097153, 'a'),
         Problem::tooLarge},
        {"a NUL byte", std::string("example.com\n\0example.org\n", 25), Problem::containsNul},
        {"a 4,097-byte line", "example.com\n" + std::string(4097, 'a') + "\n", Problem::lineTooLong},
        {"20,000 line feeds", lines(20000), Problem::tooManyLines},
        {"invalid UTF-8", "example.com\ncaf\xE9.com\n", Problem::notUTF8},
    };
}

class TrustedSitesTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-trusted-text-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        Log::resetForTesting(folder_ / "log" / "Glintwatch.log");
    }
    void TearDown() override {
        Log::stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    TrustList make(const std::string& name = "trusted-domains.json") {
        return TrustList(fullList(), folder_ / name, PrivateFileIO::live(), true);
    }
    fs::path put(const std::string& name, const std::string& text) {
        const fs::path file = folder_ / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    fs::path folder_;
};

TEST_F(TrustedSitesTextTest, BoundsAreExact) {
    EXPECT_EQ(TrustedSitesText::check(std::string(2097152, 'a')),
              Problem::lineTooLong);  // size passes, its one line does not
    EXPECT_EQ(TrustedSitesText::check(lines(19999)), Problem::none);
    EXPECT_EQ(TrustedSitesText::check(std::string(4096, 'a')), Problem::none);
    EXPECT_EQ(TrustedSitesText::check(std::string(4096, 'a') + "\r\n"), Problem::lineTooLong);
    EXPECT_EQ(TrustedSitesText::check(""), Problem::none);
}

TEST_F(TrustedSitesTextTest, RefusedTextsLeaveTheListAlone) {
    TrustList list = make();
    ASSERT_EQ(list.add("example.com").kind, TrustList::AddResult::Kind::added);
    const auto before = list.entries();
    const std::string file = contents(folder_ / "trusted-domains.json");
    for (const auto& item : refusedTexts()) {
        const auto result = list.importText(item.text);
        EXPECT_EQ(result, (TrustList::ImportResult{0, 0, false, true, item.problem})) << item.name;
        EXPECT_EQ(TrustedSitesText::read(put("refused.txt", item.text)).problem, item.problem) << item.name;
    }
    EXPECT_EQ(list.entries(), before);
    EXPECT_EQ(contents(folder_ / "trusted-domains.json"), file);
}

TEST_F(TrustedSitesTextTest, ReadRefusesWhatIsNotABoundedRegularUTF8File) {
    const fs::path good = put("good.txt", "example.com\n");
    EXPECT_EQ(TrustedSitesText::read(good).text, "example.com\n");
    EXPECT_EQ(TrustedSitesText::read(put("empty.txt", "")).text, "");
    EXPECT_EQ(TrustedSitesText::read(put("latin1.txt", "caf\xE9.com\n")).problem, Problem::notUTF8);
    EXPECT_EQ(TrustedSitesText::read(put("surrogate.txt", "\xED\xA0\x80\n")).problem, Problem::notUTF8);

    fs::create_symlink(good, folder_ / "link.txt");
    EXPECT_EQ(TrustedSitesText::read(folder_ / "link.txt").problem, Problem::notRegularFile);
    EXPECT_EQ(TrustedSitesText::read(folder_).problem, Problem::notRegularFile);
    EXPECT_EQ(TrustedSitesText::read(folder_ / "missing.txt").problem, Problem::missing);

    // A FIFO with no writer must not block the read.
    const fs::path fifo = folder_ / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const auto result = TrustedSitesText::read(fifo);
    EXPECT_EQ(result.problem, Problem::notRegularFile);
    EXPECT_FALSE(result.text.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(TrustedSitesTextTest, ImportRules) {
    TrustList list = make();
    ASSERT_EQ(list.add("trusted.org").kind, TrustList::AddResult::Kind::added);
    const std::string text =
        "# my sites\n"
        "\n"
        "   \t\n"
        "  https://www.Example.com/path?q=1  \n"
        "a.b.example.co.uk\r\n"
        "example.com\n"
        "TRUSTED.ORG\n"
        "example.net # work\n"
        "10.0.0.1\n"
        "\xE3\x80\x80" "example.io\t\n"  // an ideographic space before it
        "\t#indented comment";
    const auto result = list.importText(text);
    EXPECT_EQ(result, (TrustList::ImportResult{3, 2, true, true, Problem::none}));
    std::vector<std::string> domains;
    for (const auto& entry : list.entries()) domains.push_back(entry.domain);
    std::sort(domains.begin(), domains.end());
    EXPECT_EQ(domains, (std::vector<std::string>{"example.co.uk", "example.com", "example.io", "trusted.org"}));

    // Only comments and blank lines: nothing added, skipped or written.
    const std::string file = contents(folder_ / "trusted-domains.json");
    EXPECT_EQ(list.importText("# a\n\n#b\n"), (TrustList::ImportResult{0, 0, true, true, Problem::none}));
    EXPECT_EQ(contents(folder_ / "trusted-domains.json"), file);
}

TEST_F(TrustedSitesTextTest, ImportRespectsTheEntryLimit) {
    std::string many;
    for (int i = 0; i < 9999; ++i) many += "d" + std::to_string(i) + ".com\n";
    TrustList list = make();
    EXPECT_EQ(list.importText(many).added, 9999);
    EXPECT_EQ(list.importText("new1.com\nnew2.com\nnew3.com\n"),
              (TrustList::ImportResult{1, 2, true, true, Problem::none}));
    EXPECT_EQ(list.entries().size(), TrustList::kMaximumEntries);
}

TEST_F(TrustedSitesTextTest, ExportThenImportRoundTrips) {
    TrustList empty = make("empty.json");
    EXPECT_EQ(empty.exportText(), "\n");
    EXPECT_EQ(empty.importText(empty.exportText()), (TrustList::ImportResult{0, 0, true, true, Problem::none}));

    TrustList list = make();
    for (const char* domain : {"example.com", "example.org", "example.co.uk"}) {
        ASSERT_EQ(list.add(domain).kind, TrustList::AddResult::Kind::added);
    }
    const std::string exported = list.exportText();
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 3);
    EXPECT_EQ(list.importText(exported), (TrustList::ImportResult{0, 0, true, true, Problem::none}));

    const fs::path file = folder_ / "trusted-domains.txt";
    ASSERT_EQ(PrivateFile::writeSensitiveExport(exported, file), std::nullopt);
    const auto read = TrustList::readImportText(file);
    ASSERT_TRUE(read.text);
    EXPECT_EQ(empty.importText(*read.text).added, 3);
    std::vector<std::string> restored;
    for (const auto& entry : empty.entries()) restored.push_back(entry.domain);
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(restored, (std::vector<std::string>{"example.co.uk", "example.com", "example.org"}));
}

}  // namespace
}  // namespace gw
