// Checks of the evidence a Flight Check report carries, and the value forms they use. Every list
// is bounded before its entries are read, every text has a form, every word a closed vocabulary.
// The evidence check answers the references findings and observations may cite, or nothing: one
// bad entry refuses the whole evidence. Pure functions; nothing is logged.
#pragma once

#include "protocol/FlightCheckReport.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace gw::FlightCheck {

// The references the evidence offers ("evidence:page", "evidence:redirects:0", ...), or nothing
// when any entry breaks its rules. `artifacts` maps an artifact ID to its descriptor.
std::optional<std::set<std::string>> validateEvidence(const Evidence& evidence,
                                                      const std::map<std::string, ArtifactDescriptor>& artifacts);

// At most `maximum` UTF-8 bytes and no C0 control, DEL, format or line/paragraph separator
// character and no noncharacter. The empty text is valid.
bool validText(std::string_view text, std::size_t maximum);

// An ASCII DNS name of letters, digits and inner hyphens, 1 to 253 bytes, labels of 1 to 63.
bool validHostname(std::string_view text);

// An http or https origin: scheme and host, port absent, 80 or 443, nothing else, and an
// acceptable exact address.
bool validOrigin(std::string_view text);

// A language tag ("en", "en-US", "zh-Hant-TW") or the empty text.
bool validLanguage(std::string_view text);

// An IPv4 or IPv6 address in its canonical text that is not private, local, reserved for
// documentation or otherwise not a public host.
bool isCanonicalPublicAddress(std::string_view text);

// A lowercase "type/subtype" without parameters.
bool validMediaType(std::string_view text);

}  // namespace gw::FlightCheck
