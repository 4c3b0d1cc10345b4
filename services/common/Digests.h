// The digests the services write as text: lower-case hexadecimal (store keys, caller keys, pinned
// digests) and unpadded base64url (pinned digests, artifact digests). The hashing and the
// base64url and hexadecimal spellings are the wire library's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gw::services {

// SHA-256 of the bytes, in hexadecimal (64 digits) and in base64url (43 characters).
std::string sha256Hex(std::string_view bytes);
std::string sha256Base64URL(std::string_view bytes);

// SHA-256 of a file's bytes in base64url, read a block at a time (a browser's executable is
// hundreds of MiB); nothing when the file cannot be read to its end.
std::optional<std::string> fileSHA256Base64URL(const std::filesystem::path& file);

}  // namespace gw::services
