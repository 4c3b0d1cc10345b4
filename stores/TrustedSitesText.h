// The trusted-sites text file (trusted-domains.txt): one domain per line, written by export and
// read by import. This is the text side only: its bounds, the bounded read of a chosen file, the
// lines an import considers, and the export text. TrustList turns the lines into entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

class TrustedSitesText {
public:
    static constexpr std::int64_t kMaximumBytes = 2097152;   // 2 MiB
    static constexpr std::size_t kLineFeedLimit = 20000;     // the 20,000th line feed fails the text
    static constexpr std::size_t kMaximumLineBytes = 4096;   // not counting the line feed

    // Why a text or file cannot be imported.
    enum class Problem {
        none,
        tooLarge,        // over 2 MiB
        containsNul,     // a byte 0
        tooManyLines,    // 20,000 line feeds or more
        lineTooLong,     // a line over 4,096 bytes
        notUTF8,         // not valid UTF-8
        missing,         // nothing at the location
        notRegularFile,  // a symbolic link, a folder, a FIFO, a device…
        unreadable,      // an input error, or the file changed while it was read
    };

    // The import bounds, checked in this order: size, NUL byte, line feeds and line lengths (one
    // pass), then UTF-8. Problem::none when the text passes.
    static Problem check(std::string_view text);

    struct ReadResult {
        std::optional<std::string> text;
        Problem problem = Problem::none;
    };
    // The text of the file at location: a regular file (never through a symbolic link, never a
    // FIFO or device) of at most 2 MiB, read with a bounded read, valid UTF-8 and within the bounds.
    // Safe on any thread.
    static ReadResult read(const std::filesystem::path& location);

    // The lines an import considers, in order: the text split at line feeds, a carriage return
    // before a line feed (or at the end) left out, spaces and tabs (Unicode space separators and
    // U+0009) trimmed from both ends, and blank lines and "#" comment lines dropped. The views
    // point into text.
    static std::vector<std::string_view> candidateLines(std::string_view text);

    // Every domain followed by a line feed; an empty list gives a single line feed.
    static std::string exportText(const std::vector<std::string>& domains);

    // A short English name of the problem for logs and tests ("too-large", "contains-nul"…).
    static std::string_view name(Problem problem);
};

}  // namespace gw
