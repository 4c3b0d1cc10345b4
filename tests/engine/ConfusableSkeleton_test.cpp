#include "engine/ConfusableSkeleton.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "engine/UnicodeSecurityData.h"

namespace gw {
namespace {

using Analysis = ConfusableSkeleton::Analysis;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct Case {
    const char* input;
    const char* skeleton;
    bool mappedNonASCII;
};

TEST(ConfusableSkeleton, Skeletons) {
    const Case cases[] = {
        {"", "", false},
        {"google", "google", false},
        {"Google", "google", false},
        {"GOOGLE", "google", false},
        {"p\u0430ypal", "paypal", true},           // Cyrillic а
        {"\u0440\u0430\u0443\u0440\u0430l", "paypal", true},  // Cyrillic р а у р а, Latin l
        {"microsoft", "rnicrosoft", false},
        {"rnicrosoft", "rnicrosoft", false},
        {"g00gle", "google", false},
        {"paypa1", "paypal", false},
        {"l", "l", false},
        {"1", "l", false},
        {"|", "l", false},
        {"I", "i", false},  // folds to i before the confusables are applied
        {"stra\u00DFe", "strasse", false},           // ß folds to ss
        {"STRA\u1E9EE", "strasse", false},           // capital ẞ too
        {"pay\u00ADpal", "paypal", false},           // soft hyphen
        {"pay\u200Bpal", "paypal", false},           // zero-width space
        {"\u200B", "", false},
        {"xn--80ak6aa92e", "xn--8oak6aa92e", false}, // ASCII only; 0 becomes o
        {"caf\u00E9", "cafe\u0301", false},          // returned in canonical decomposition
        {"cafe\u0301", "cafe\u0301", false},
        {"\u0441\u0430f\u0435", "cafe", true},       // Cyrillic с а е
    };
    for (const Case& c : cases) {
        const auto analysis = ConfusableSkeleton::analyze(c.input);
        ASSERT_TRUE(analysis) << c.input;
        EXPECT_EQ(analysis->skeleton, c.skeleton) << c.input;
        EXPECT_EQ(analysis->mappedNonASCII, c.mappedNonASCII) << c.input;
    }
}

TEST(ConfusableSkeleton, LookAlikesShareTheSkeleton) {
    const auto plain = ConfusableSkeleton::analyze("amazon");
    for (const char* lookAlike : {"AMAZON", "arnazon", "amaz0n", "\u0430mazon", "am\u0430z\u043En", "a\u200Cmazon"}) {
        const auto analysis = ConfusableSkeleton::analyze(lookAlike);
        ASSERT_TRUE(analysis) << lookAlike;
        EXPECT_EQ(analysis->skeleton, plain->skeleton) << lookAlike;
    }
}

TEST(ConfusableSkeleton, SkeletonIsAFixedPoint) {
    for (const char* text : {"Google", "p\u0430ypal", "\u00C5ngstr\u00F6m", "\u0130stanbul", "\uFB01le",
                             "\u1F08\u0345", "\u0627\u0644\u0639\u0631\u0628\u064A\u0629", "100%", "\u2126"}) {
        const auto first = ConfusableSkeleton::analyze(text);
        ASSERT_TRUE(first) << text;
        const auto second = ConfusableSkeleton::analyze(first->skeleton);
        ASSERT_TRUE(second) << text;
        EXPECT_EQ(second->skeleton, first->skeleton) << text;
    }
}

TEST(ConfusableSkeleton, AsciiShortcutAgreesWithTheGeneralPath) {
    // A zero-width space is dropped by the first step but sends the text down the general path,
    // so both paths must agree on every ASCII character and on a few words.
    std::vector<std::string> texts;
    for (int c = 0; c < 128; ++c) texts.push_back(std::string(1, static_cast<char>(c)) + "x" + std::string(1, static_cast<char>(c)));
    for (const char* word : {"Microsoft", "PAYPAL-1", "g00gle.com", "100%", "a\"b`c", "W1KIPED1A", "MmI|0O1l-rnM", "s3-eu-west-3", "3405803781", "2023-q3"}) texts.push_back(word);
    for (const std::string& text : texts) {
        const auto fast = ConfusableSkeleton::analyze(text);
        const auto general = ConfusableSkeleton::analyze("\u200B" + text);
        ASSERT_TRUE(fast && general) << text;
        EXPECT_EQ(fast->skeleton, general->skeleton) << text;
        EXPECT_EQ(fast->mappedNonASCII, general->mappedNonASCII) << text;
    }
}

TEST(ConfusableSkeleton, AsciiIsInertUnderCanonicalDecomposition) {
    // The analysis of ASCII text takes every ASCII character as left alone by canonical
    // decomposition without asking ICU; ICU's answer must be the same for each of them.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status) && nfd != nullptr);
    for (UChar32 c = 0; c < 0x80; ++c) EXPECT_TRUE(nfd->isInert(c)) << c;
    // Beyond ASCII it is ICU that decides: a precomposed letter decomposes, a combining mark reorders.
    EXPECT_FALSE(nfd->isInert(0x00C0));
    EXPECT_FALSE(nfd->isInert(0x0301));
    // The one ASCII character whose chain leaves ASCII (the percent sign) still agrees with the general path.
    const auto fast = ConfusableSkeleton::analyze("%");
    const auto general = ConfusableSkeleton::analyze("\u200B%");
    ASSERT_TRUE(fast && general);
    EXPECT_EQ(*fast, *general);
}

TEST(ConfusableSkeleton, CanonicallyEquivalentTextsHaveEqualSkeletons) {
    // Å as one code point, as A with ring, and as the Ångström sign.
    const auto a = ConfusableSkeleton::analyze("\u00C5se");
    const auto b = ConfusableSkeleton::analyze("A\u030Ase");
    const auto c = ConfusableSkeleton::analyze("\u212Bse");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->skeleton, b->skeleton);
    EXPECT_EQ(a->skeleton, c->skeleton);

    // Groups of equivalent spellings: letters that decompose on their own, marks already in
    // canonical order, and marks that only canonical reordering brings into it.
    const std::vector<std::vector<std::string>> groups = {
        {"\u1EADn", "a\u0323\u0302n", "a\u0302\u0323n", "\u00E2\u0323n", "\u1EA1\u0302n"},  // a, dot below, circumflex
        {"\uD55C", "\u1112\u1161\u11AB"},                                                        // a Hangul syllable and its jamo
        {"b\u00FCcher", "bu\u0308cher"},
    };
    for (const auto& group : groups) {
        const auto first = ConfusableSkeleton::analyze(group.front());
        ASSERT_TRUE(first) << group.front();
        for (const std::string& text : group) {
            const auto other = ConfusableSkeleton::analyze(text);
            ASSERT_TRUE(other) << text;
            EXPECT_EQ(other->skeleton, first->skeleton) << text;
            EXPECT_EQ(other->mappedNonASCII, first->mappedNonASCII) << text;
        }
    }
}

// The tables take these answers for the Hangul syllables without asking ICU for each: every
// syllable decomposes, with combining class 0. ICU agrees, and every syllable has the skeleton
// of its jamo.
TEST(ConfusableSkeleton, HangulSyllablesDecomposeWithCombiningClassZero) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    icu::UnicodeString decomposition;
    for (UChar32 c = 0xAC00; c <= 0xD7A3; ++c) {
        ASSERT_FALSE(nfd->isInert(c)) << c;
        ASSERT_TRUE(nfd->getRawDecomposition(c, decomposition)) << c;
        ASSERT_EQ(nfd->getCombiningClass(c), 0) << c;
        std::string syllable;
        icu::UnicodeString(c).toUTF8String(syllable);
        std::string jamo;
        nfd->normalize(icu::UnicodeString(c), status).toUTF8String(jamo);
        const auto a = ConfusableSkeleton::analyze(syllable);
        const auto b = ConfusableSkeleton::analyze(jamo);
        ASSERT_TRUE(a && b) << c;
        ASSERT_EQ(a->skeleton, b->skeleton) << c;
    }
    EXPECT_TRUE(nfd->isInert(0xABFF) || !nfd->getRawDecomposition(0xABFF, decomposition));
    EXPECT_FALSE(nfd->getRawDecomposition(0xD7A4, decomposition));
}

TEST(ConfusableSkeleton, InputBound) {
    EXPECT_TRUE(ConfusableSkeleton::analyze(repeat("a", 4096)));
    EXPECT_FALSE(ConfusableSkeleton::analyze(repeat("a", 4097)));
    const auto cyrillic = ConfusableSkeleton::analyze(repeat("\u0430", 4096));
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(*cyrillic, (Analysis{repeat("a", 4096), true}));
    EXPECT_FALSE(ConfusableSkeleton::analyze(repeat("\u0430", 4097)));
    EXPECT_FALSE(ConfusableSkeleton::analyze(repeat("\U0001F600", 4097)));
    EXPECT_FALSE(ConfusableSkeleton::analyze(repeat("a", 100000)));
    // "m" doubles in length and the result is still within every bound.
    EXPECT_EQ(ConfusableSkeleton::analyze(repeat("m", 4096))->skeleton, repeat("rn", 4096));
}

TEST(ConfusableSkeleton, StageBoundRefusesRatherThanTruncates) {
    // U+FDFA has an 18-scalar prototype: 4,096 of them exceed 65,536 scalars.
    EXPECT_FALSE(ConfusableSkeleton::analyze(repeat("\uFDFA", 4096)));
    EXPECT_TRUE(ConfusableSkeleton::analyze(repeat("\uFDFA", 100)));
}

TEST(ConfusableSkeleton, RefusesTextThatIsNotUTF8) {
    for (const std::string& bad : {std::string("\xFF"), std::string("ab\xC0\xAF"), std::string("\xED\xA0\x80"),
                                  std::string("\xF4\x90\x80\x80"), std::string("caf\xC3"), std::string("a\x80")})
        EXPECT_FALSE(ConfusableSkeleton::analyze(bad));
    const auto nul = ConfusableSkeleton::analyze(std::string("a\0b", 3));
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->skeleton, std::string("a\0b", 3));
}

TEST(ConfusableSkeleton, StringFromScalars) {
    EXPECT_EQ(ConfusableSkeleton::string({}), "");
    const std::vector<char32_t> valid{U'r', U'n', U'\u00E9', U'\U0001F600'};
    EXPECT_EQ(ConfusableSkeleton::string(valid), "rn\u00E9\U0001F600");
    EXPECT_EQ(ConfusableSkeleton::string(*UnicodeSecurityData::confusableMapping(U'm')), "rn");
    for (const char32_t invalid : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        const std::vector<char32_t> scalars{U'a', invalid};
        EXPECT_FALSE(ConfusableSkeleton::string(scalars));
    }
    EXPECT_TRUE(ConfusableSkeleton::string(std::vector<char32_t>(65536, U'a')));
    EXPECT_FALSE(ConfusableSkeleton::string(std::vector<char32_t>(65537, U'a')));
}

TEST(ConfusableSkeleton, Scripts) {
    using S = ConfusableSkeleton::Script;
    EXPECT_EQ(ConfusableSkeleton::scriptOf(U'a'), S::latin);
    EXPECT_EQ(ConfusableSkeleton::scriptOf(U'Z'), S::latin);
    EXPECT_EQ(ConfusableSkeleton::scriptOf(U'\u0430'), S::cyrillic);
    EXPECT_EQ(ConfusableSkeleton::scriptOf(U'\u052F'), S::cyrillic);
    EXPECT_EQ(ConfusableSkeleton::scriptOf(U'\u1C80'), S::cyrillic);
    EXPECT_EQ(ConfusableSkeleton::scriptOf(U'\uA69F'), S::cyrillic);
    EXPECT_EQ(ConfusableSkeleton::scriptOf(U'\u03BF'), S::greek);
    EXPECT_EQ(ConfusableSkeleton::scriptOf(U'\u1FFF'), S::greek);
    for (const char32_t none : {U'0', U'-', U'\u00E9', U'\u0301', U'\u0530', U'\u4E2D'})
        EXPECT_FALSE(ConfusableSkeleton::scriptOf(none));
}

}  // namespace
}  // namespace gw
