// The limits of a problem report, the same the app applies before sending: a reply address of 3 to
// 190 bytes with one "@" that neither starts nor ends it and no white space; a trimmed description
// of 10 to 5,000 user-perceived characters and at most 20,000 bytes; at most 8 diagnostics, each
// named from the app's list with a trimmed value of 1 to 300 characters (1,200 bytes) without
// control characters; a log excerpt of at most 8,000 characters and 32,000 bytes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace gw::services::site::ProblemReportRules {

enum class Rule { email, description, diagnostics, logTail };
std::string_view describe(Rule rule);

// The first rule the report breaks, or none.
std::optional<Rule> firstBrokenRule(std::string_view email, std::string_view description,
                                    const std::map<std::string, std::string>& diagnostics, std::string_view logTail);

}  // namespace gw::services::site::ProblemReportRules
