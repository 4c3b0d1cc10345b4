// The certificate files a service's configuration names, checked at its start before anything
// else is touched. Each refusal is a ConfigurationError naming the member and the file.
#pragma once

#include <filesystem>
#include <string_view>

namespace gw::services::TLSFiles {

inline constexpr std::size_t maximumBytes = 1024 * 1024;

// A PEM certificate chain, leaf first, and the private key file (KeyFile's rules) of its leaf.
void checkPair(const std::filesystem::path& certificate, std::string_view certificateMember,
               const std::filesystem::path& key, std::string_view keyMember);

// A file of one or more PEM certificates: the authorities trusted in place of the system's.
void checkAuthorities(const std::filesystem::path& file, std::string_view member);

}  // namespace gw::services::TLSFiles
