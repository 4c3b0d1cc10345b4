#include "engine/UnicodeSecurityData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace gw {
namespace {

using Data = UnicodeSecurityData;

std::vector<char32_t> vec(std::span<const char32_t> s) { return {s.begin(), s.end()}; }

TEST(UnicodeSecurityData, TablesHaveTheExpectedShape) {
    EXPECT_EQ(Data::defaultIgnorableRangeStarts.size(), 27u);
    EXPECT_EQ(Data::defaultIgnorableRangeEnds.size(), 27u);
    EXPECT_EQ(Data::confusableSources.size(), 6565u);
    EXPECT_EQ(Data::confusableTargetOffsets.size(), 6566u);
    EXPECT_EQ(Data::confusableTargets.size(), 9350u);
    EXPECT_EQ(Data::confusableTargetOffsets.back(), 9350u);
    EXPECT_EQ(Data::caseFoldingSources.size(), 1585u);
    EXPECT_EQ(Data::caseFoldingTargetOffsets.size(), 1586u);
    EXPECT_EQ(Data::caseFoldingTargets.size(), 1705u);
    EXPECT_EQ(Data::caseFoldingTargetOffsets.back(), 1705u);

    const auto strictlyAscending = [](auto table) {
        return std::adjacent_find(table.begin(), table.end(), std::greater_equal<>()) == table.end();
    };
    EXPECT_TRUE(strictlyAscending(Data::confusableSources));
    EXPECT_TRUE(strictlyAscending(Data::caseFoldingSources));
    EXPECT_TRUE(strictlyAscending(Data::defaultIgnorableRangeStarts));
    EXPECT_TRUE(strictlyAscending(Data::confusableTargetOffsets));  // no empty prototype
    EXPECT_TRUE(strictlyAscending(Data::caseFoldingTargetOffsets));
    EXPECT_EQ(Data::confusableTargetOffsets.front(), 0u);
    EXPECT_EQ(Data::caseFoldingTargetOffsets.front(), 0u);
    for (std::size_t i = 0; i < 27; ++i) {
        EXPECT_LE(Data::defaultIgnorableRangeStarts[i], Data::defaultIgnorableRangeEnds[i]);
        if (i > 0) {
            EXPECT_LT(Data::defaultIgnorableRangeEnds[i - 1], Data::defaultIgnorableRangeStarts[i]);
        }
    }
    // The ranges are kept as the data file lists them, adjacent ones unmerged.
    EXPECT_EQ(Data::defaultIgnorableRangeStarts.front(), U'\u00AD');
    EXPECT_EQ(Data::defaultIgnorableRangeEnds.back(), 0xE0FFFu);
}

TEST(UnicodeSecurityData, KnownConfusables) {
    EXPECT_EQ(vec(*Data::confusableMapping(U'm')), (std::vector<char32_t>{U'r', U'n'}));
    EXPECT_EQ(vec(*Data::confusableMapping(U'0')), (std::vector<char32_t>{U'O'}));
    EXPECT_EQ(vec(*Data::confusableMapping(U'1')), (std::vector<char32_t>{U'l'}));
    EXPECT_EQ(vec(*Data::confusableMapping(U'I')), (std::vector<char32_t>{U'l'}));
    EXPECT_EQ(vec(*Data::confusableMapping(U'\u0430')), (std::vector<char32_t>{U'a'}));  // Cyrillic а
    EXPECT_EQ(Data::confusableMapping(U'\uFDFA')->size(), 18u);  // the longest prototype
    EXPECT_FALSE(Data::confusableMapping(U'a'));
    EXPECT_FALSE(Data::confusableMapping(U'r'));
    EXPECT_FALSE(Data::confusableMapping(0x10FFFF));
    // The first and the last source are found too (edges of the search).
    EXPECT_TRUE(Data::confusableMapping(Data::confusableSources.front()));
    EXPECT_TRUE(Data::confusableMapping(Data::confusableSources.back()));
}

TEST(UnicodeSecurityData, KnownCaseFoldings) {
    EXPECT_EQ(vec(*Data::caseFoldingMapping(U'A')), (std::vector<char32_t>{U'a'}));
    EXPECT_EQ(vec(*Data::caseFoldingMapping(U'ß')), (std::vector<char32_t>{U's', U's'}));      // F
    EXPECT_EQ(vec(*Data::caseFoldingMapping(U'\u0130')), (std::vector<char32_t>{U'i', U'\u0307'}));  // F
    EXPECT_EQ(vec(*Data::caseFoldingMapping(U'\u0410')), (std::vector<char32_t>{U'\u0430'}));
    EXPECT_FALSE(Data::caseFoldingMapping(U'a'));
    // Full folding (F) wins over the simple (S) one; Turkic (T) foldings are left out.
    EXPECT_EQ(vec(*Data::caseFoldingMapping(U'\u1E9E')), (std::vector<char32_t>{U's', U's'}));
    EXPECT_EQ(vec(*Data::caseFoldingMapping(U'I')), (std::vector<char32_t>{U'i'}));
}

TEST(UnicodeSecurityData, LookupsAreViewsIntoTheTables) {
    const auto m = *Data::confusableMapping(U'm');
    EXPECT_GE(m.data(), Data::confusableTargets.data());
    EXPECT_LE(m.data() + m.size(), Data::confusableTargets.data() + Data::confusableTargets.size());
    const auto sharp = *Data::caseFoldingMapping(U'ß');
    EXPECT_GE(sharp.data(), Data::caseFoldingTargets.data());
    EXPECT_LE(sharp.data() + sharp.size(), Data::caseFoldingTargets.data() + Data::caseFoldingTargets.size());
}

TEST(UnicodeSecurityData, DefaultIgnorables) {
    for (const char32_t c : {U'\u00AD', U'\u200B', U'\u200D', U'\u2065', U'\uFEFF', U'\u180E', U'\u180F',
                             char32_t{0xE0000}, char32_t{0xE0001}, char32_t{0xE0FFF}})
        EXPECT_TRUE(Data::isDefaultIgnorable(c)) << std::hex << static_cast<unsigned>(c);
    for (const char32_t c : {U'\0', U'a', U'\u00AC', U'\u00AE', U'\u200A', U'\u2010', U'\uFFF9',
                             char32_t{0xE1000}, char32_t{0x10FFFF}})
        EXPECT_FALSE(Data::isDefaultIgnorable(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace gw
