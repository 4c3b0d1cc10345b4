/*
 * Reads and writes private key files and keeps the key text in memory that is cleansed. Reading
 * opens the file once and makes every check on that open descriptor, then fills a SecretText of
 * the file's size, whose destructor cleanses it even when a later step throws. Writing creates a
 * new file and removes it again if any step up to the close fails.
 */
#include "services/common/KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "services/common/ConfigurationFile.h"

namespace gw::services {

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        // The old secret is cleansed here, as the assignment below would free or overwrite its
        // buffer without doing so.
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
}

namespace KeyFile {

SecretText read(const std::filesystem::path& path, std::string_view member) {
    const std::string file = (member.empty() ? std::string() : std::string(member) + ": ") + "the key file " + path.string();
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO from blocking here
    // before fstat can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) throw ConfigurationError(file + " " + ConfigurationFile::whyNotOpened(path, errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ConfigurationError(file + " is not a regular file");
    }
    // Mode 0640 gives 040 here and is refused; 0600 and 0400 give 0.
    if ((info.st_mode & 077) != 0) {
        ::close(fd);
        throw ConfigurationError(file + " is readable or writable by others; it must be mode 0600");
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        throw ConfigurationError(file + " is not owned by the user the service runs as");
    }
    if (info.st_size <= 0 || static_cast<std::size_t>(info.st_size) > maximumBytes) {
        ::close(fd);
        throw ConfigurationError(file + " is empty or larger than 16 KiB");
    }
    // Sized once, so that no reallocation leaves a copy of the key behind.
    SecretText text(std::string(static_cast<std::size_t>(info.st_size), '\0'));
    std::string& bytes = text.buffer();
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (filled != bytes.size()) throw ConfigurationError(file + " changed while it was read");
    return text;
}

void write(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw ConfigurationError("the key file cannot be created: " + std::string(std::strerror(errno)));
    std::size_t written = 0;
    // The umask can take bits from the mode given to open; this sets exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        throw ConfigurationError("the key file could not be written");
    }
}

}  // namespace KeyFile

}  // namespace gw::services
