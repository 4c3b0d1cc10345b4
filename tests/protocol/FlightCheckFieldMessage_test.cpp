/*
 * Pins down the exact bytes of field messages: a label that ends in a zero byte, then each field
 * after its length as eight big-endian bytes. Labels and key derivation infos are compared with
 * spelled-out text and sizes, and whole messages with bytes put together by hand or with
 * lengthPrefix. A change to this layout would break agreement with anyone who builds the same
 * message.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/FlightCheckFieldMessage.h"
#include "tests/protocol/OpenSSLReference.h"

namespace gw {
namespace {

using test::lengthPrefix;

TEST(FieldMessage, LabelsEndWithTheirZeroByte) {
    // The zero is appended separately below, because a std::string made from a plain literal stops
    // before it.
    const std::pair<std::string_view, std::string> labels[] = {
        {FlightCheck::proofLabel, "deep_inspection.proof.v1"},
        {FlightCheck::targetLabel, "deep_inspection.target.v1"},
        {FlightCheck::reportOuterLabel, "deep_inspection.report-outer.v1"},
        {FlightCheck::reportEnvelopeLabel, "deep_inspection.report-envelope.v1"},
        {FlightCheck::artifactOuterLabel, "deep_inspection.artifact-outer.v1"},
        {FlightCheck::artifactEnvelopeLabel, "deep_inspection.artifact-envelope.v1"},
    };
    for (const auto& [label, text] : labels) {
        EXPECT_EQ(label, text + std::string(1, '\0'));
    }
    // The sizes count the zero byte: the proof text has 24 characters, so its label has 25.
    EXPECT_EQ(FlightCheck::proofLabel.size(), 25u);
    EXPECT_EQ(FlightCheck::targetLabel.size(), 26u);
    EXPECT_EQ(FlightCheck::reportOuterLabel.size(), 32u);
    EXPECT_EQ(FlightCheck::reportEnvelopeLabel.size(), 35u);
    EXPECT_EQ(FlightCheck::artifactOuterLabel.size(), 34u);
    EXPECT_EQ(FlightCheck::artifactEnvelopeLabel.size(), 37u);
}

// The expected strings hold no zero, so an info that carried one, as the labels do, would differ
// in both content and size.
TEST(FieldMessage, KDFInfoHasNoZeroByte) {
    EXPECT_EQ(FlightCheck::reportKDFInfo, std::string("deep_inspection.report-aead.v1"));
    EXPECT_EQ(FlightCheck::reportKDFInfo.size(), 30u);
    EXPECT_EQ(FlightCheck::artifactKDFInfo, std::string("deep_inspection.artifact-aead.v1"));
    EXPECT_EQ(FlightCheck::artifactKDFInfo.size(), 32u);
}

TEST(FieldMessage, WithoutFieldsIsTheLabelAlone) {
    const std::string message = FlightCheck::fieldMessage(FlightCheck::proofLabel, {});
    ASSERT_EQ(message.size(), 25u);
    EXPECT_EQ(message.back(), '\0');
    EXPECT_EQ(message, std::string(FlightCheck::proofLabel));
}

TEST(FieldMessage, LaysOutEachFieldAfterItsLength) {
    const std::string field300(300, 'q');
    const std::string message = FlightCheck::fieldMessage(FlightCheck::targetLabel, {"", field300, "\xc3\xa9"});
    // The text has 25 characters. Asking for 26 takes in the literal's own terminator as the
    // label's zero byte. The empty field then adds only its eight zero length bytes, and 300 = 1 ×
    // 256 + 44 gives 01 2c.
    const std::string expected = std::string("deep_inspection.target.v1", 26) +
                                 std::string(8, '\0') +
                                 std::string("\x00\x00\x00\x00\x00\x00\x01\x2c", 8) + field300 +
                                 std::string("\x00\x00\x00\x00\x00\x00\x00\x02", 8) + "\xc3\xa9";
    EXPECT_EQ(message, expected);
    EXPECT_EQ(lengthPrefix(300), std::string("\x00\x00\x00\x00\x00\x00\x01\x2c", 8));
}

// Joined without lengths, {"ab"} and {"a", "b"} would be the same bytes, and one signature would
// fit both. An empty field still adds eight bytes, and the label separates messages with equal
// fields.
TEST(FieldMessage, DifferentFieldListsNeverMeet) {
    const auto one = FlightCheck::fieldMessage(FlightCheck::proofLabel, {"ab"});
    const auto two = FlightCheck::fieldMessage(FlightCheck::proofLabel, {"a", "b"});
    const auto withEmpty = FlightCheck::fieldMessage(FlightCheck::proofLabel, {"ab", ""});
    EXPECT_NE(one, two);
    EXPECT_NE(one, withEmpty);
    EXPECT_NE(FlightCheck::fieldMessage(FlightCheck::reportOuterLabel, {"x"}),
              FlightCheck::fieldMessage(FlightCheck::artifactOuterLabel, {"x"}));
}

// Zero bytes inside a field must neither end it nor be dropped, so the length counts all three.
TEST(FieldMessage, BinaryFieldsKeepEveryByte) {
    const std::string bytes("\x00\xff\x00", 3);
    EXPECT_EQ(FlightCheck::binaryFieldMessage(FlightCheck::reportEnvelopeLabel, {bytes}),
              std::string(FlightCheck::reportEnvelopeLabel) + lengthPrefix(3) + bytes);
}

}  // namespace
}  // namespace gw
