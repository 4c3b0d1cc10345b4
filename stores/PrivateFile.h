// The application's own files: atomic private writes (0600 files in 0700 folders), bounded reads
// that never follow a symbolic link, removal with stale temporaries, and a link-safe export.
//
// Every failure is an Error: POSIX failures keep their errno in the POSIX domain; the file
// domain codes of Error are used where noted. Nothing here logs.
#pragma once

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "stores/Error.h"

namespace gw {

// An owned file descriptor, closed when released.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

class PrivateFile {
public:
    // Why a bounded read gave nothing. Only tooLarge says something about the file's content;
    // every other reason must not lead a caller to remove or overwrite the file. notOwned: the
    // file, or the folder holding it, belongs to another user than the effective one.
    enum class ReadFailure { none, missing, notRegularFile, tooLarge, changedDuringRead, ioError, notOwned };

    // Whose file a read accepts: the application's own files must be the effective user's (and so
    // must the folder they are in); a file the user picked to import may be anyone's.
    enum class Owner { effectiveUser, anyone };

    struct ReadResult {
        std::optional<std::string> bytes;
        ReadFailure failure = ReadFailure::none;
    };

    // Writes bytes atomically as the file at target: the folder (created 0700 with missing
    // parents, then set to 0700) must not be a symbolic link nor another user's; a ".<name>.write-<UUID>" sibling is
    // filled, synced, set to 0600, renamed over the target, and the folder is synced. On failure
    // the previous content is untouched and the temporary is removed. Refused (EROFS) once
    // StorageClosure is closed for the removal.
    [[nodiscard]] static std::optional<Error> write(std::string_view bytes,
                                                    const std::filesystem::path& target);

    // Appends bytes to the private file at target and syncs its data before returning. A missing
    // file is created 0600 (and the folder synced); an existing one must be a regular file of the
    // effective user, never reached through a symbolic link (else fileWriteNoPermission). A failed
    // append may leave part of the bytes at the end: callers write records a reader can cut off.
    // Refused (EROFS) once StorageClosure is closed for the removal.
    [[nodiscard]] static std::optional<Error> append(std::string_view bytes, const std::filesystem::path& target);

    // The whole content of the regular file at location when it is at most maximumBytes long;
    // absent for a negative limit, a missing file, a symbolic link, anything irregular, a file
    // over the limit, a failed read, a file changed while being read, or (unless owner is anyone)
    // a file or folder of another user. Never throws.
    static std::optional<std::string> read(const std::filesystem::path& location, std::int64_t maximumBytes,
                                           Owner owner = Owner::effectiveUser);
    // The same read, telling why nothing was read.
    static ReadResult readWithReason(const std::filesystem::path& location, std::int64_t maximumBytes,
                                     Owner owner = Owner::effectiveUser);

    // Removes the file at location (a missing one counts as removed; a symbolic link there is
    // removed itself, never its target), then its stale ".write-" temporaries.
    [[nodiscard]] static std::optional<Error> removeIfPresent(const std::filesystem::path& location);

    // Moves the file at location aside within its folder, to "<name>.<label>-<UTC date and time>"
    // ("activity.json.too-large-2026-12-14T13:40:00Z"), or with "-2", "-3"... added when that name
    // is taken: nothing is ever replaced, a link is moved itself, never followed. The new location,
    // or the error (EEXIST when a hundred names are all taken).
    [[nodiscard]] static std::optional<std::filesystem::path> moveAside(const std::filesystem::path& location,
                                                                        std::string_view label,
                                                                        std::chrono::system_clock::time_point now,
                                                                        Error& error);

    // Removes the stale ".<name>.write-" temporaries beside location. A missing folder is fine; a
    // folder that is a symbolic link or not a directory fails with fileReadNoPermission.
    [[nodiscard]] static std::optional<Error> removeTemporaryFiles(const std::filesystem::path& location);

    // Writes bytes atomically to a location the user picked, never through a symbolic link: the
    // parent must be a real directory (else EACCES); an existing non-regular target fails with
    // fileWriteNoPermission; a bad last component fails with fileWriteInvalidFileName.
    [[nodiscard]] static std::optional<Error> writeSensitiveExport(std::string_view bytes,
                                                                   const std::filesystem::path& target);

    // Creates folder (missing levels 0700), opens it without following a final symbolic link,
    // checks that it is a directory of the effective user (else fileWriteNoPermission) and sets it
    // to 0700. Used by the log for its own appends.
    [[nodiscard]] static std::optional<Error> openPrivateFolder(const std::filesystem::path& folder,
                                                                UniqueFd& out);
};

// What a store holds instead of calling PrivateFile directly, so tests can give it another writer.
struct PrivateFileIO {
    std::function<std::optional<Error>(std::string_view bytes, const std::filesystem::path& target)> write;
    std::function<std::optional<Error>(const std::filesystem::path& target)> removeIfPresent;
    // Optional: a store without it writes whole files only.
    std::function<std::optional<Error>(std::string_view bytes, const std::filesystem::path& target)> append = {};

    // PrivateFile::write, PrivateFile::removeIfPresent and PrivateFile::append.
    static const PrivateFileIO& live();
};

}  // namespace gw
