// Private key files of the services: PEM text in a file of its own, mode 0600 (no bit for group or
// others), owned by the user the service runs as, a regular file and not a link. Anything else is
// refused before a byte is read. The text read is held in a SecretText, wiped when it goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gw::services {

// Text that is wiped (OPENSSL_cleanse) when destroyed. Move-only.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    const std::string& text() const { return text_; }
    // The text itself, for filling it in place.
    std::string& buffer() { return text_; }
    void wipe();

private:
    std::string text_;
};

namespace KeyFile {

inline constexpr std::size_t maximumBytes = 16 * 1024;

// The file's text; throws ConfigurationError naming the file and the rule that failed (never the
// content), after `member` (the configuration member that names the file) when one is given:
// "grant_key.file: the key file /etc/glintwatch/site-grant.key is a symbolic link".
SecretText read(const std::filesystem::path& path, std::string_view member = {});

// Writes a new file (it must not exist yet) with mode 0600 and syncs it; throws
// ConfigurationError on any failure.
void write(const std::filesystem::path& path, std::string_view text);

}  // namespace KeyFile

}  // namespace gw::services
