#include "ui/kit/ResourceBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHash>
#include <QString>

#include <cerrno>
#include <system_error>

namespace gw::ResourceBytes {

namespace {

constexpr qint64 maximumFileBytes = 1 << 20;
constexpr int maximumKeptFiles = 4096;

QHash<QString, QByteArray>& kept() {
    static QHash<QString, QByteArray> files;
    return files;
}

std::optional<QByteArray> readFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maximumFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || bytes.size() + got > maximumFileBytes) {
            ::close(fd);
            if (got == 0) return bytes;
            return std::nullopt;
        }
        bytes.append(buffer, qsizetype(got));
    }
}

QString keyOf(const std::filesystem::path& file) {
    return QString::fromStdString(file.lexically_normal().string());
}

}  // namespace

std::optional<QByteArray> read(const std::filesystem::path& file) {
    if (const auto found = kept().constFind(keyOf(file)); found != kept().constEnd()) return *found;
    return readFile(file);
}

void keep(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(folder, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (kept().size() >= maximumKeptFiles) return;
        if (!walk->is_regular_file(error) || walk->is_symlink(error)) continue;
        if (std::optional<QByteArray> bytes = readFile(walk->path())) kept().insert(keyOf(walk->path()), *bytes);
    }
}

void clear() { kept().clear(); }

}  // namespace gw::ResourceBytes
