// The byte layout of everything Flight Check signs, verifies or digests: a domain label, then each
// field as its length (eight bytes, big-endian) and its bytes. No two field lists give the same
// bytes, and the label keeps a message of one kind from passing for another.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gw::FlightCheck {

namespace detail {
// The whole character array of a literal, its terminating zero byte included.
template <std::size_t N>
constexpr std::string_view withZeroByte(const char (&text)[N]) {
    return std::string_view(text, N);
}
}  // namespace detail

// Domain labels. Each ends with a zero byte that belongs to the label.
inline constexpr std::string_view proofLabel = detail::withZeroByte("deep_inspection.proof.v1");
inline constexpr std::string_view targetLabel = detail::withZeroByte("deep_inspection.target.v1");
inline constexpr std::string_view reportOuterLabel = detail::withZeroByte("deep_inspection.report-outer.v1");
inline constexpr std::string_view reportEnvelopeLabel = detail::withZeroByte("deep_inspection.report-envelope.v1");
inline constexpr std::string_view artifactOuterLabel = detail::withZeroByte("deep_inspection.artifact-outer.v1");
inline constexpr std::string_view artifactEnvelopeLabel = detail::withZeroByte("deep_inspection.artifact-envelope.v1");

// HKDF info of the report and artifact keys: plain bytes, no zero byte.
inline constexpr std::string_view reportKDFInfo = "deep_inspection.report-aead.v1";
inline constexpr std::string_view artifactKDFInfo = "deep_inspection.artifact-aead.v1";

// The label's bytes, then for each field its byte count (8 bytes, most significant first) and
// its bytes.
std::string binaryFieldMessage(std::string_view domain, const std::vector<std::string_view>& fields);

// The same over texts, each field its UTF-8 bytes.
std::string fieldMessage(std::string_view domain, const std::vector<std::string_view>& fields);

}  // namespace gw::FlightCheck
