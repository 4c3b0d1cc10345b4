// SHA-256 of bytes held in memory, for the digests checked or written while the application starts
// and on clicks (the threat data's file digests, the activity journal's snapshot digest), which the
// helper program glintwatch-verify computes for it (threatdata/SignatureCheck.h).
//
// OpenSSL's EVP interface reaches a digest through its provider machinery: the first use loads
// the configuration and the default provider and registers every algorithm, which leaves more
// than a megabyte of the library's code resident for the life of the process. The digest itself
// is OpenSSL's own SHA-256 code, reached directly here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gw::SHA256 {

std::array<std::uint8_t, 32> digest(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string hex(std::string_view bytes);

// True when text is a digest as hex spells it.
bool isHex(std::string_view text);

}  // namespace gw::SHA256
