#include "stores/MacModel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace gw {
namespace {

namespace fs = std::filesystem;

TEST(MacModel, TableHoldsEveryIdentifierOnceInDeclaredOrder) {
    const auto names = MacModel::names();
    ASSERT_EQ(names.size(), 72u);
    EXPECT_EQ(names.front().first, "Mac13,1");
    EXPECT_EQ(names[38].first, "Mac17,2");
    EXPECT_EQ(names.back().first, "iMacPro1,1");
    std::set<std::string_view> keys;
    for (const auto& [key, name] : names) {
        EXPECT_TRUE(keys.insert(key).second) << key;
        EXPECT_FALSE(name.empty()) << key;
        EXPECT_EQ(name.back(), ')') << key;  // "<product> (<size, chip, year>)"
    }
}

TEST(MacModel, Describe) {
    const std::pair<const char*, const char*> cases[] = {
        {"Mac13,1", "Mac Studio (2022) [Mac13,1]"},
        {"Mac14,8", "Mac Pro (2023) or Mac Pro (Rack, 2023) [Mac14,8]"},
        {"Mac15,4", "iMac (24-inch, 2023, Two ports) [Mac15,4]"},
        {"Mac15,5", "iMac (24-inch, 2023, Four ports) [Mac15,5]"},
        {"Mac15,6", "MacBook Pro (14-inch, M3 Pro or M3 Max, Nov 2023) [Mac15,6]"},
        {"Mac15,14", "Mac Studio (2025) [Mac15,14]"},
        {"Mac17,2", "MacBook Pro (14-inch, M5) [Mac17,2]"},
        {"MacBookPro15,1", "MacBook Pro (15-inch, 2018) or MacBook Pro (15-inch, 2019) [MacBookPro15,1]"},
        {"MacBookPro15,2",
         "MacBook Pro (13-inch, 2018, Four Thunderbolt 3 ports) or MacBook Pro (13-inch, 2019, Four Thunderbolt 3 "
         "ports) [MacBookPro15,2]"},
        {"MacPro7,1", "Mac Pro (2019) or Mac Pro (Rack, 2019) [MacPro7,1]"},
        {"iMacPro1,1", "iMac Pro (2017) [iMacPro1,1]"},
        // Unknown identifiers and other makers' product names come back unchanged.
        {"Mac99,9", "Mac99,9"},
        {"mac13,1", "mac13,1"},
        {"Mac13,1 ", "Mac13,1 "},
        {"ThinkPad X1 Carbon Gen 11", "ThinkPad X1 Carbon Gen 11"},
        {"", ""},
    };
    for (const auto& [identifier, expected] : cases) EXPECT_EQ(MacModel::describe(identifier), expected) << identifier;
}

class ProductNameFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-model-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path file = root_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    fs::path root_;
};

TEST_F(ProductNameFile, ReadsOneTrimmedLine) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> identifier;
    };
    const Case cases[] = {
        {"apple", "MacBookPro15,1\n", "MacBookPro15,1"},
        {"other-maker", "  XPS 13 9310 \n", "XPS 13 9310"},
        {"unicode", "Laptop \xC3\xA9\n", "Laptop \xC3\xA9"},
        {"at-limit", std::string(256, 'a'), std::string(256, 'a')},
        {"over-limit", std::string(257, 'a'), std::nullopt},
        {"empty", "", std::nullopt},
        {"blank", " \n", std::nullopt},
        {"control", "Mac\x01" "13,1\n", std::nullopt},
        {"bad-utf8", "Mac\xFF\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacModel::readIdentifier(write(c.name, c.bytes)), c.identifier) << c.name;
    }
    const fs::path known = write("known", "Mac13,1\n");
    EXPECT_EQ(MacModel::describe(*MacModel::readIdentifier(known)), "Mac Studio (2022) [Mac13,1]");
}

TEST_F(ProductNameFile, MissingLinkedOrIrregularFilesGiveNothing) {
    EXPECT_EQ(MacModel::readIdentifier(root_ / "missing"), std::nullopt);
    const fs::path target = write("target", "Mac13,1\n");
    fs::create_symlink(target, root_ / "link");
    EXPECT_EQ(MacModel::readIdentifier(root_ / "link"), std::nullopt);
    EXPECT_EQ(MacModel::readIdentifier(root_), std::nullopt);
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(MacModel::readIdentifier(root_ / "fifo"), std::nullopt);  // never blocks
}

}  // namespace
}  // namespace gw
