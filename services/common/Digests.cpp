/*
 * Hashes bytes or a whole file with SHA-256 through the wire library and spells the digest as
 * text. The in-memory forms share one helper that turns the digest array into a byte string, while
 * the file form feeds a stream block by block, so its buffer stays at 1 MiB.
 */
#include "services/common/Digests.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/Hex.h"

namespace gw::services {

namespace {

std::string sha256Bytes(std::string_view bytes) {
    const auto digest = FlightCheckCrypto::sha256(bytes);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

std::string sha256Hex(std::string_view bytes) { return Hex::lower(sha256Bytes(bytes)); }

std::string sha256Base64URL(std::string_view bytes) { return FlightCheckBase64URL::encode(sha256Bytes(bytes)); }

std::optional<std::string> fileSHA256Base64URL(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FlightCheckCrypto::SHA256Stream stream;
    std::vector<char> buffer(1 << 20);
    ssize_t got = 0;
    bool read = true;
    while (read && (got = ::read(fd, buffer.data(), buffer.size())) > 0) {
        read = stream.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    // The loop leaves got at 0 only at the end of the file: a read error leaves -1 and a failed
    // update leaves it positive, so no digest of part of a file is returned.
    const auto digest = read && got == 0 ? stream.finish() : std::nullopt;
    if (!digest) return std::nullopt;
    return FlightCheckBase64URL::encode(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

}  // namespace gw::services
