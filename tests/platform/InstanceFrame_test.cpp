/*
 * Checks the byte format in which links pass from one process to another. Frames are built with
 * forLinks or notDelivered, turned into bytes by encode, sized from their header by frameSize and
 * read back by decode. The builders shorten or drop what does not fit, whereas encode answers a
 * bad frame with an empty string and decode answers bad bytes with no frame. The layout the tests
 * edit is a 12-byte header (magic, version, kind, reserved bytes, little-endian body length) and a
 * body whose strings carry their length in front.
 */
#include "platform/InstanceFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace gw {
namespace {

constexpr const char* appID = "app.glintwatch.Glintwatch";

// Each link has its own number, so a test can tell which ones were kept and in what order;
// links(40) runs from l0 to l39.
std::vector<std::string> links(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("https://l" + std::to_string(i) + ".example/");
    return out;
}

TEST(InstanceFrame, OpenFrameRoundTripsWithSenderAndToken) {
    auto frame = InstanceFrame::forLinks(appID, {"https://a.example/", "https://b.example/"},
                                         SourceApplication{"Thunderbird", "org.mozilla.Thunderbird"}, "tok_123");
    const std::string bytes = frame.encode();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(0, 4), "GWIF");
    auto decoded = InstanceFrame::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, frame);
    EXPECT_EQ(decoded->kind, InstanceFrame::Kind::open);
    EXPECT_EQ(decoded->urls, (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
    // Must give the length of the whole frame, so the 12 header bytes are added to the body length
    // they announce.
    EXPECT_EQ(InstanceFrame::frameSize(bytes), bytes.size());
}

TEST(InstanceFrame, ShowFrameHasNoLinksAndMayHaveNoSender) {
    auto frame = InstanceFrame::forLinks(appID, {}, std::nullopt, "");
    EXPECT_EQ(frame.kind, InstanceFrame::Kind::show);
    auto decoded = InstanceFrame::decode(frame.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, frame);
    EXPECT_FALSE(decoded->sender);
}

TEST(InstanceFrame, KeepsTheFirst32LinksInOrderAndCountsTheRest) {
    // Of the 40 links l0 to l31 stay, and the other 40 - 32 = 8 are only counted.
    auto frame = InstanceFrame::forLinks(appID, links(40), std::nullopt, "");
    ASSERT_EQ(frame.urls.size(), 32u);
    EXPECT_EQ(frame.urls.front(), "https://l0.example/");
    EXPECT_EQ(frame.urls.back(), "https://l31.example/");
    EXPECT_EQ(frame.leftOutCount, 8u);
    auto decoded = InstanceFrame::decode(frame.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->leftOutCount, 8u);
}

TEST(InstanceFrame, OversizedLinkTravelsAsAnEmptyEntryAndTheLargestFrameFits) {
    std::vector<std::string> big(32, std::string(InstanceFrame::maxURLBytes, 'a'));
    // One byte over the limit. The link becomes an empty entry instead of vanishing, so the links
    // after it keep their positions.
    big[3] = std::string(InstanceFrame::maxURLBytes + 1, 'b');
    auto frame = InstanceFrame::forLinks(appID, big, SourceApplication{std::string(256, 'n'), std::string(255, 'i')},
                                         std::string(InstanceFrame::maxTokenBytes, 't'));
    EXPECT_EQ(frame.urls[3], "");
    const std::string bytes = frame.encode();
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(bytes.size(), InstanceFrame::maxFrameBytes);
    EXPECT_TRUE(InstanceFrame::decode(bytes));
}

TEST(InstanceFrame, UnfitSenderOrTokenIsLeftOut) {
    // The line break spoils the name and the space spoils the token; both are dropped and the
    // frame is still built.
    auto frame = InstanceFrame::forLinks(appID, links(1), SourceApplication{"Bad\nName", std::nullopt}, "bad token");
    EXPECT_FALSE(frame.sender);
    EXPECT_EQ(frame.activationToken, "");
    // Here the name is fine, but the path-like desktop ID costs the whole sender.
    frame = InstanceFrame::forLinks(appID, links(1), SourceApplication{"Mail", "../evil"}, "");
    EXPECT_FALSE(frame.sender);
}

// Byte edits of a valid open frame (app ID "app.glintwatch.Glintwatch", sender "Mail"/"mail",
// no token, one link) that must each be refused.
TEST(InstanceFrame, RefusesDamagedFrames) {
    auto frame = InstanceFrame::forLinks(appID, {"https://a.example/"}, SourceApplication{"Mail", "mail"}, "");
    const std::string good = frame.encode();
    ASSERT_TRUE(InstanceFrame::decode(good));
    // Every text has a two-byte length in front: 25 bytes follow for the app ID and 4 each for the
    // sender's name and ID. That puts the length fields at 12, 39, 45 and 51.
    const std::size_t appIDAt = 12, nameAt = appIDAt + 2 + 25, idAt = nameAt + 2 + 4, tokenAt = idAt + 2 + 4;
    // The empty token takes up only its length field, so the left-out count is at 53, the link
    // count at 57 and the first link at 59. Changing the app ID or sender above shifts these
    // offsets.
    const std::size_t leftOutAt = tokenAt + 2, countAt = leftOutAt + 4, urlAt = countAt + 2;
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // Where needed, an edit keeps the rest consistent. The trailing byte also raises the announced
    // length by one, so the sizes agree and the leftover byte itself must be noticed. The C1 case
    // overwrites two letters with the UTF-8 pair for U+0085, which keeps the name at 4 bytes.
    const std::vector<Case> cases = {
        {"magic", [](std::string& b) { b[0] = 'X'; }},
        {"version", [](std::string& b) { b[4] = 2; }},
        {"kind", [](std::string& b) { b[5] = 3; }},
        {"reserved", [](std::string& b) { b[7] = 1; }},
        {"length too long", [](std::string& b) { b[8] = static_cast<char>(b[8] + 1); }},
        {"trailing byte", [](std::string& b) { b.push_back('x'); b[8] = static_cast<char>(b[8] + 1); }},
        {"truncated", [](std::string& b) { b.pop_back(); }},
        {"show with links", [](std::string& b) { b[5] = 1; }},
        {"app ID empty", [](std::string& b) { b[appIDAt] = 0; }},
        {"app ID beyond bound", [](std::string& b) { b[appIDAt + 1] = 1; }},
        {"app ID bad character", [&](std::string& b) { b[appIDAt + 2] = '/'; }},
        {"control in sender", [&](std::string& b) { b[nameAt + 2] = '\x07'; }},
        {"C1 control in sender", [&](std::string& b) { b[nameAt + 2] = '\xc2'; b[nameAt + 3] = '\x85'; }},
        {"bad sender ID", [&](std::string& b) { b[idAt + 2] = '.'; }},
        {"URL count zero", [&](std::string& b) { b[countAt] = 0; }},
        {"URL count 33", [&](std::string& b) { b[countAt] = 33; }},
        {"URL length beyond bound", [&](std::string& b) { b[urlAt + 2] = 1; }},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(InstanceFrame::decode(bytes)) << c.what;
    }
}

TEST(InstanceFrame, HeaderAnnouncingMoreThanOneMebibyteIsRefusedBeforeReading) {
    std::string header = "GWIF";
    header += std::string{'\x01', '\x02', '\0', '\0'};
    header += std::string{'\0', '\0', '\x10', '\0'};  // 1 MiB body
    EXPECT_FALSE(InstanceFrame::frameSize(header));
    // This is the third of four little-endian length bytes, so 0x0f means 15 * 65536 = 983040
    // bytes of body, which is within the limit.
    header[10] = '\x0f';
    EXPECT_EQ(InstanceFrame::frameSize(header), 12u + 0x0f0000u);
    // Four bytes are not a whole header, so there is no size to report.
    EXPECT_FALSE(InstanceFrame::frameSize("GWIF"));
}

TEST(InstanceFrame, NoticeOfLinksNotDeliveredCarriesOnlyTheirCount) {
    // An open frame may come without links as long as its left-out count is not zero.
    const auto notice = InstanceFrame::notDelivered(appID, 40);
    const std::string bytes = notice.encode();
    ASSERT_FALSE(bytes.empty());
    const auto decoded = InstanceFrame::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, InstanceFrame::Kind::open);
    EXPECT_TRUE(decoded->urls.empty());
    EXPECT_EQ(decoded->leftOutCount, 40u);
    EXPECT_EQ(InstanceFrame::notDelivered(appID, 0).encode(), "");  // a notice of nothing is not a frame
}

TEST(InstanceFrame, EncodeRefusesFramesOutsideTheBounds) {
    InstanceFrame frame;
    frame.appID = appID;
    frame.kind = InstanceFrame::Kind::open;
    EXPECT_EQ(frame.encode(), "");  // open without links
    // One more than forLinks would keep. Fields set by hand bypass its trimming, so encode has to
    // check the bounds itself.
    frame.urls = links(33);
    EXPECT_EQ(frame.encode(), "");
    frame.urls = links(1);
    frame.appID = "";
    EXPECT_EQ(frame.encode(), "");
}

}  // namespace
}  // namespace gw
