#include "engine/PlainHostName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/DissectedURL.h"
#include "engine/ThreatLists.h"

namespace gw {
namespace {

using engine::isPlainHostName;

// A plain name is one the canonicaliser returns unchanged, which is what lets the list readers
// take it as it stands. The judgement of a name inside a larger buffer (read sixteen bytes at a
// time, past the name's end) is the same, whatever follows the name.
void expectCanonicalWhenPlain(const std::string& text, const std::string& after = std::string(64, '.')) {
    const bool plain = isPlainHostName(text);
    if (plain) {
        EXPECT_EQ(DissectedURL::canonicalASCIIHost(text), text) << text;
    }
    const std::string buffer = text + after;
    EXPECT_EQ(isPlainHostName(std::string_view(buffer).substr(0, text.size()), buffer.size()), plain) << text;
}

TEST(PlainHostName, Boundaries) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // 4 labels of 63 and dots: 255 bytes; trimmed to 253 and 254.
    const std::string name255 = label63 + "." + label63 + "." + label63 + "." + label63;
    const std::string name253 = name255.substr(2);
    const std::string name254 = name255.substr(1);
    const struct {
        std::string text;
        bool plain;
    } cases[] = {
        {"shop.test", true},
        {"a", true},
        {"0-chain.com", true},
        {"xn--bcher-kva.test", true},
        {"203.0.113.5", true},
        {"a-b.c-d", true},
        {"a--b.test", true},
        {label63 + ".test", true},
        {label64 + ".test", false},
        {"test." + label63, true},
        {"test." + label64, false},
        {name253, true},
        {name254, false},
        {"", false},
        {".", false},
        {".shop.test", false},
        {"shop.test.", false},
        {"shop..test", false},
        {"-shop.test", false},
        {"shop-.test", false},
        {"shop.-test", false},
        {"shop.test-", false},
        {"Shop.test", false},
        {"shop.TEST", false},
        {"shop_x.test", false},
        {"shop test", false},
        {" shop.test", false},
        {"shop.test\r", false},
        {"shop.test\n", false},
        {std::string("shop\0.test", 10), false},
        {"b\xC3\xBC" "cher.test", false},
        {"[::1]", false},
        {"1.2.3.4:80", false},
        {"shop/test", false},
        {"#shop.test", false},
        {"shop.test,", false},
        {"abcdefg.", false},
        {"abcdefgh.", false},
        {"abcdefgh.i", true},
        {"abcdefghijklmno-", false},
        {"abcdefghijklmnop", true},
        {"abcdefghijklmnop.q", true},
        {"abcdefghijklmno.-q", false},
        {"abcdefghijklmno-.q", false},
        {"abcdefghijklmno..q", false},
        {std::string(62, 'a') + ".", false},
        {std::string(62, 'a') + ".b", true},
        {std::string(63, 'a') + ".b", true},
        {std::string(64, 'a'), false},
        {std::string(63, 'a') + "-", false},
        {std::string(32, 'a') + "." + std::string(31, 'b'), true},
        {std::string(32, 'a') + "." + std::string(32, 'b'), true},
        {std::string(32, 'a') + "." + std::string(30, 'b') + "-", false},
        {"-" + std::string(63, 'a'), false},
        {"." + std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(32, 'a') + "." + std::string(33, 'b'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPlainHostName(c.text), c.plain) << c.text;
        for (const std::string& after : {std::string(64, '.'), std::string(64, 'a'), std::string(64, '-'), std::string(64, '\0')}) {
            expectCanonicalWhenPlain(c.text, after);
        }
    }
}

// Every position of every byte class, at every length a name can have around the eight-byte
// steps, against the canonicaliser.
TEST(PlainHostName, AgreesWithTheCanonicaliserOnRandomText) {
    std::mt19937 random(42);
    const std::string alphabet = "abfxz09-.-.A_ \t\r#\x80\xC3\xBC";
    std::size_t plain = 0;
    for (int round = 0; round < 200'000; ++round) {
        const std::size_t length = round % 8 == 0 ? random() % 80 : random() % 40;
        std::string text;
        // Mostly letters, so that plain names come up often.
        for (std::size_t i = 0; i < length; ++i) {
            const auto pick = random() % 64;
            text.push_back(pick < 40 ? static_cast<char>('a' + pick % 26) : alphabet[pick % alphabet.size()]);
        }
        plain += isPlainHostName(text) ? 1 : 0;
        std::string after(random() % 70, 'a');
        for (char& c : after) c = alphabet[random() % alphabet.size()];
        expectCanonicalWhenPlain(text, after);
        // Where the text is made only of name bytes and the canonicaliser keeps it as it is, it
        // is plain unless it is an address the canonicaliser keeps for that reason.
        const bool nameBytes = std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        });
        if (nameBytes && DissectedURL::canonicalASCIIHost(text) == text && !DissectedURL::isIPAddress(text)) {
            EXPECT_TRUE(isPlainHostName(text)) << text;
        }
    }
    EXPECT_GT(plain, 10'000u);
}

// The one-pass judgement of a line at the start of a buffer against finding the line feed and
// judging the line apart: the same length and answer whenever it answers, and an answer
// whenever the feed lies within 64 bytes and its sixteen can be read.
TEST(PlainHostName, ShortLinesAgreeWithTheLineByLineJudgement) {
    std::mt19937 random(11);
    const std::string alphabet = "abz09-..\n\r A\xC3";
    for (int round = 0; round < 100'000; ++round) {
        std::string buffer(random() % 100, 'a');
        for (char& c : buffer) {
            const auto pick = random() % 32;
            c = pick < 20 ? static_cast<char>('a' + pick) : alphabet[pick % alphabet.size()];
        }
        const auto line = engine::scanShortLine(buffer);
        const std::size_t feed = buffer.find('\n');
        const bool answerable = feed != std::string::npos && feed < 64 && buffer.size() >= 16 * (feed / 16 + 1);
        ASSERT_EQ(line.has_value(), answerable) << buffer;
        if (!line) continue;
        ASSERT_EQ(line->length, feed) << buffer;
        ASSERT_EQ(line->plain, isPlainHostName(buffer.substr(0, feed))) << buffer;
    }
}

TEST(PlainHostName, CountByteMatchesStdCount) {
    std::mt19937 random(7);
    std::vector<std::string> texts = {"", "\n", "a\nb\n", std::string(10'000, '\n'), std::string(4'087, 'a') + "\n"};
    for (int round = 0; round < 200; ++round) {
        std::string text(random() % 3'000, 'x');
        for (char& c : text) c = "\n\n\nab\x8A\x0A\x00"[random() % 8];
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        for (const unsigned char byte : {'\n', 'a', '\0', '\x8A'}) {
            const auto expected = std::count(text.begin(), text.end(), static_cast<char>(byte));
            EXPECT_EQ(engine::countByte(text, byte), static_cast<std::size_t>(expected));
        }
    }
}

// The host files' reader against the general reading of the same bytes: meaningfulLines, each
// line canonical and listed once (what ThreatLists' own constructor keeps), in the same order
// and with the same listed addresses.
void expectReadAsTheGeneralRulesRead(const std::string& bytes) {
    ThreatData::DataFiles files{{"bad-domains.txt", bytes},
                                {"shorteners.txt", "sho.rt\n"},
                                {"brands.txt", "acme=acme.test\n"},
                                {"public_suffix_list.dat", "test\n"}};
    const auto parsed = ThreatData::parseLists(files, "1", std::nullopt);

    const auto lines = ThreatData::meaningfulLines(std::string_view(bytes), U'#');
    bool accepted = lines && !lines->empty();
    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    if (accepted) {
        for (const auto& line : *lines) {
            if (DissectedURL::canonicalASCIIHost(line) != line || !seen.insert(line).second) {
                accepted = false;
                break;
            }
            unique.push_back(line);
        }
    }
    ASSERT_EQ(parsed.has_value(), accepted);
    if (!accepted) return;
    const ThreatLists general(unique, {}, {}, PublicSuffixList::fallback(), "1", std::nullopt);
    std::vector<std::string_view> read(parsed->badDomains().begin(), parsed->badDomains().end());
    std::vector<std::string_view> expected(unique.begin(), unique.end());
    std::sort(read.begin(), read.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(read, expected);
    for (const auto& host : unique) EXPECT_TRUE(parsed->badDomains().contains(host)) << host;
    for (const auto& host : unique) EXPECT_EQ(parsed->knownBadAddress(host), general.knownBadAddress(host)) << host;
}

TEST(PlainHostName, HostFilesReadAsTheGeneralRulesRead) {
    const std::string cases[] = {
        "shop.test\n",
        "shop.test",
        "shop.test\nother.test\n\n\n",
        "# note\nShop.Test\n  other.test\t\n",
        "shop.test\r\nother.test\n",
        "shop.test\r\n",
        "\r\nshop.test\n",
        "shop.test\r\r\nother.test\n",
        "shop.test\n\r\nother.test\n",
        "shop.test\r",
        "shop.test\nshop.test\n",
        "shop.test\nSHOP.test\n",
        "203.0.113.5\n0xcb.0.0x71.5\n3405803781\n1.2.3.4\n0x7f.1\n",
        "203.0.113.5\n203.0.113.05\n",
        "0\n1e\n0x\n09\nff\n",
        "\xE2\x84\xAA" "ey.test\nkey.test\n",
        "xn--bcher-kva.test\nb\xC3\xBC" "cher.test\n",
        "shop.test\xC2\xA0\nnext.test\n",
        "shop.test\n\xC3\x28\n",
        std::string("shop.test\n\0\n", 12),
        std::string(4096, 'a') + "\nshop.test\n",
        "#" + std::string(4095, 'a') + "\nshop.test\n",
        "#" + std::string(4096, 'a') + "\nshop.test\n",
        "shop.test\n#" + std::string(4096, 'a'),
        "shop.test\n" + std::string(63, 'a') + ".test\n" + std::string(64, 'a') + ".test\n",
        "-shop.test\n",
        "shop..test\n",
        ".shop.test\n",
        "\n\n",
        "#\n",
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 80));
        expectReadAsTheGeneralRulesRead(bytes);
    }
}

TEST(PlainHostName, RealBadDomainsReadAsTheGeneralRulesRead) {
    std::ifstream in(std::string(GW_DATA_DIR) + "/threat-lists/bad-domains.txt", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    expectReadAsTheGeneralRulesRead(bytes);
}

}  // namespace
}  // namespace gw
