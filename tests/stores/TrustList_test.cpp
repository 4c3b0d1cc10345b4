#include "stores/TrustList.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "stores/Log.h"
#include "tests/stores/NoMoreDescriptors.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using AddResult = TrustList::AddResult;

const TrustList::Date kNow{TrustList::Date::duration(1900000000.5)};

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const PublicSuffixList& fullList() {
    static const PublicSuffixList list =
        PublicSuffixList::parse(contents(fs::path(GW_DATA_DIR) / "threat-lists" / "public_suffix_list.dat"));
    return list;
}

class TrustListTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-trust-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        file_ = folder_ / "trusted-domains.json";
        Log::resetForTesting(folder_ / "log" / "Glintwatch.log");
        io_ = PrivateFileIO::live();
        io_.write = [this](std::string_view bytes, const fs::path& target) -> std::optional<Error> {
            ++writes_;
            if (failWrites_) return Error::posix(ENOSPC);
            return PrivateFile::write(bytes, target);
        };
    }
    void TearDown() override {
        Log::stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    bool logged(const std::string& message) {
        for (const auto& line : Log::tail(200)) {
            if (line.find(message) != std::string::npos) return true;
        }
        return false;
    }
    TrustList make(const PublicSuffixList& psl, bool repair = true) {
        return TrustList(psl, file_, io_, repair, [this] { return now_; });
    }
    void store(const json& array) { ASSERT_EQ(PrivateFile::write(array.dump(), file_), std::nullopt); }

    fs::path folder_;
    fs::path file_;
    PrivateFileIO io_;
    int writes_ = 0;
    bool failWrites_ = false;
    TrustList::Date now_ = kNow;
};

TEST_F(TrustListTest, AddNormalizesToTheRegistrableDomain) {
    TrustList list = make(fullList());
    EXPECT_EQ(list.add("  HTTPS://Shop.Example.CO.UK:8443/path?q=1  "), AddResult::added("example.co.uk"));
    for (const char* text : {"192.168.1.1", "", "   ", "co.uk", "example.com:443", "http://[::1]/", "0x7f.1", "name.0.1"}) {
        EXPECT_EQ(list.add(text), AddResult::rejected()) << text;
    }
    EXPECT_EQ(list.add("www.example.co.uk."), AddResult::alreadyTrusted("example.co.uk"));
    EXPECT_EQ(writes_, 1);
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(list.entries()[0], (TrustList::Entry{"example.co.uk", kNow}));

    const json stored = json::parse(contents(file_));
    EXPECT_EQ(stored, json::array({json{{"added", 1900000000.5}, {"domain", "example.co.uk"}}}));
    EXPECT_NE(contents(file_).find('\n'), std::string::npos);  // pretty-printed
    EXPECT_TRUE(list.snapshot().contains("example.co.uk"));
    EXPECT_FALSE(list.snapshot().contains("shop.example.co.uk"));
}

TEST_F(TrustListTest, AFailedWriteLeavesFileAndListUnchanged) {
    TrustList list = make(fullList());
    ASSERT_EQ(list.add("example.com").kind, AddResult::Kind::added);
    const std::string before = contents(file_);
    const auto entries = list.entries();
    failWrites_ = true;
    EXPECT_EQ(list.add("example.org"), AddResult::failed());
    EXPECT_FALSE(list.remove("example.com"));
    EXPECT_FALSE(list.removeAll());
    const auto imported = list.importText("example.net\nexample.edu\n");
    EXPECT_EQ(imported.added, 0);
    EXPECT_FALSE(imported.saved);
    EXPECT_TRUE(imported.valid);
    EXPECT_EQ(list.entries(), entries);
    EXPECT_EQ(contents(file_), before);
    EXPECT_TRUE(logged("trust-list: save failed — NSPOSIXErrorDomain#28 (ENOSPC)"));
}

TEST_F(TrustListTest, RemoveIsExactAndFullListFails) {
    TrustList list = make(fullList());
    ASSERT_EQ(list.add("example.com").kind, AddResult::Kind::added);
    EXPECT_TRUE(list.remove("EXAMPLE.com"));
    EXPECT_EQ(list.entries().size(), 1u);
    EXPECT_TRUE(list.remove("example.com"));
    EXPECT_TRUE(list.entries().empty());

    json many = json::array();
    for (std::size_t i = 0; i < TrustList::kMaximumEntries; ++i) {
        many.push_back({{"domain", "d" + std::to_string(i) + ".com"}, {"added", 1000.0 + static_cast<double>(i)}});
    }
    store(many);
    TrustList full = make(fullList());
    ASSERT_EQ(full.entries().size(), TrustList::kMaximumEntries);
    writes_ = 0;
    EXPECT_EQ(full.add("d5.com"), AddResult::alreadyTrusted("d5.com"));
    EXPECT_EQ(full.add("new.example"), AddResult::failed());
    EXPECT_EQ(writes_, 0);
}

TEST_F(TrustListTest, LoadRepairsEntries) {
    json stored = json::array({
        json{{"domain", "Example.COM."}, {"added", 5.0}},
        json{{"domain", "example.com"}, {"added", 9.0}},   // the same domain again
        json{{"domain", "www.example.org"}, {"added", 6.0}},  // not a registrable domain
        json{{"domain", "example.net"}},                      // no date
        json{{"domain", 7}},
        json::object(),
    });
    store(stored);
    TrustList list = make(fullList());
    ASSERT_EQ(list.entries().size(), 2u);
    EXPECT_EQ(list.entries()[0], (TrustList::Entry{"example.net", kNow}));
    EXPECT_EQ(list.entries()[1], (TrustList::Entry{"example.com", TrustList::Date(TrustList::Date::duration(5.0))}));
    EXPECT_EQ(json::parse(contents(file_)).size(), 2u);  // rewritten

    // Order alone does not rewrite.
    store(json::array({json{{"domain", "a.com"}, {"added", 1.0}}, json{{"domain", "b.com"}, {"added", 2.0}}}));
    writes_ = 0;
    TrustList sorted = make(fullList());
    EXPECT_EQ(sorted.entries()[0].domain, "b.com");
    EXPECT_EQ(writes_, 0);

    // 10,001 objects: the first 10,000 are kept and the file is rewritten.
    json many = json::array();
    for (std::size_t i = 0; i <= TrustList::kMaximumEntries; ++i) {
        many.push_back({{"domain", "d" + std::to_string(i) + ".com"}, {"added", 1.0}});
    }
    store(many);
    TrustList capped = make(fullList());
    EXPECT_EQ(capped.entries().size(), TrustList::kMaximumEntries);
    EXPECT_EQ(json::parse(contents(file_)).size(), TrustList::kMaximumEntries);
}

TEST_F(TrustListTest, UnreadableFileIsRemovedOnlyWithRepair) {
    ASSERT_EQ(PrivateFile::write("{\"domain\":\"example.com\"}", file_), std::nullopt);
    TrustList report = make(fullList(), /*repair=*/false);
    EXPECT_TRUE(report.entries().empty());
    EXPECT_TRUE(fs::exists(file_));
    TrustList repaired = make(fullList());
    EXPECT_TRUE(repaired.entries().empty());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_TRUE(logged("trust-list: unreadable private list removed"));
}

TEST_F(TrustListTest, AFileThatCannotBeOpenedIsLeftInPlaceAndNotOverwritten) {
    store(json::array({json{{"domain", "example.com"}, {"added", 1.0}}}));
    const std::string before = contents(file_);
    std::optional<TrustList> list;
    {
        NoMoreDescriptors limit;
        list.emplace(make(fullList()));
    }
    EXPECT_TRUE(list->entries().empty());
    EXPECT_EQ(list->add("example.org"), AddResult::failed());
    EXPECT_EQ(list->importText("example.net\n").saved, false);
    EXPECT_EQ(contents(file_), before);
    EXPECT_TRUE(logged("trust-list: list could not be read; file left in place"));
}

TEST_F(TrustListTest, BuiltInListKeepsEntriesOnlyTheFullerListCanPlace) {
    // example.com.mx is a registrable domain under the full list, but the built-in one lacks com.mx.
    store(json::array({json{{"domain", "example.com.mx"}, {"added", 3.0}},
                       json{{"domain", "foo.blogspot.com"}, {"added", 2.0}},
                       json{{"domain", "www.example.com"}, {"added", 1.0}},
                       json{{"domain", "co.uk"}, {"added", 0.5}}}));
    writes_ = 0;
    TrustList list = make(PublicSuffixList::fallback());
    ASSERT_EQ(list.entries().size(), 3u);  // co.uk is a suffix under either list
    EXPECT_EQ(list.entries()[0].domain, "example.com.mx");
    EXPECT_EQ(writes_, 1);  // for co.uk only
    EXPECT_NE(contents(file_).find("example.com.mx"), std::string::npos);

    // The built-in list again changes nothing.
    EXPECT_TRUE(list.updatePSL(PublicSuffixList::fallback()));
    EXPECT_EQ(list.entries().size(), 3u);

    // The real list re-derives: example.com.mx stays, www.example.com becomes example.com.
    EXPECT_TRUE(list.updatePSL(fullList()));
    std::vector<std::string> domains;
    for (const auto& item : list.entries()) domains.push_back(item.domain);
    EXPECT_EQ(domains, (std::vector<std::string>{"example.com.mx", "foo.blogspot.com", "example.com"}));
    const auto stored = json::parse(contents(file_));
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2]["domain"], "example.com");
}

TEST_F(TrustListTest, UpdatePSLDropsSuffixesAndMergesDuplicates) {
    TrustList list = make(fullList());
    now_ = TrustList::Date(TrustList::Date::duration(10.0));
    ASSERT_EQ(list.add("a.example.org").kind, AddResult::Kind::added);  // example.org
    now_ = TrustList::Date(TrustList::Date::duration(20.0));
    ASSERT_EQ(list.add("b.example.net").kind, AddResult::Kind::added);
    // A list in which example.org is itself a suffix and net is not a suffix at all.
    const PublicSuffixList tiny({"org", "example.org"}, {}, {});
    failWrites_ = true;
    EXPECT_FALSE(list.updatePSL(tiny));
    EXPECT_TRUE(logged("trust-list: applied safer PSL migration in memory; disk rewrite failed"));
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(list.entries()[0].domain, "example.net");

    EXPECT_TRUE(TrustSnapshot({}).domains().empty());
    EXPECT_FALSE(TrustSnapshot({}).contains("example.com"));
    EXPECT_TRUE(TrustSnapshot({"Example.COM."}).contains("example.com"));
}

}  // namespace
}  // namespace gw
