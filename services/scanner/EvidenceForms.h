// The strict forms a report's evidence is written in: addresses and origins the client accepts
// (http or https, port 80 or 443 or none, a plain ASCII host name or a canonically written IP
// address), texts without control or format characters, language tags and media types. What the
// browser recorded either takes its form here or stays out of the report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace gw::scanner {

// The parts of an address's authority as written; an IPv6 host keeps its brackets.
struct Authority {
    std::string scheme;  // lower case
    std::string host;
    std::string port;  // empty when none is written
};
std::optional<Authority> authorityOf(const std::string& address);

// An ASCII host name of letters, digits and inner hyphens, with at least one label not all digits.
bool isHostName(const std::string& host);

// Whether an address may stand in the report's evidence as it is: http or https, no user part,
// port 80, 443 or none, a plain ASCII host name or a canonical IP address, no backslash and no
// escaped control character, at most 16,384 bytes.
bool isReportableAddress(const std::string& address);

// The address as the report writes it: the browser writes some IPv6 hosts otherwise than the
// canonical form (an IPv4-mapped address in hexadecimal), which is written instead. Nothing when
// the address cannot be reported at all.
std::optional<std::string> reportableAddress(const std::string& address);

// "scheme://host" of an address that may be reported, the port kept only when written.
std::optional<std::string> reportableOrigin(const std::string& address);

// The lower-case host of an address or origin (an IPv6 host in brackets); empty when there is none.
std::string hostOf(const std::string& address);

// A text the report may carry: no C0 controls, DEL, format or separator characters, nor
// noncharacters; invalid UTF-8 is dropped; line breaks and tabs read as spaces; cut at a
// character boundary within maxBytes.
std::string reportableText(const std::string& text, std::size_t maxBytes);

bool isLanguageTag(const std::string& tag);

// A lower-case "type/subtype" without parameters.
bool isMediaType(const std::string& type);

}  // namespace gw::scanner
