// Seeing through encoded link text: repeated percent-decoding, the absolute web addresses inside
// a text, and query parameter names brought to one form. Used by the embedded-destination check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct EncodedURLText {
    // Decoding passes at most.
    static constexpr int maxPasses = 4;

    // Percent-escapes decoded pass after pass until a pass changes nothing, at most maxPasses
    // passes. A "%" without two hexadecimal digits stays; bytes that do not form UTF-8 after a
    // pass become U+FFFD.
    static std::string percentDecoded(std::string_view text);

    // The "http://" and "https://" addresses (any letter case) in the decoded text, in order. An
    // address ends before white space, a line break, '"', "'", "<" or ">"; trailing ")", ",", "]",
    // "}", "." and ";" are removed. The candidates are not parsed here.
    static std::vector<std::string> absoluteWebURLs(std::string_view text);
    // The same for a text that percentDecoded has already given.
    static std::vector<std::string> absoluteWebURLsInDecoded(std::string_view decoded);

    // The addresses absoluteWebURLsInDecoded lists, one at a time, as views into the decoded
    // text, so that a search can stop at the first that serves without copying any.
    class WebURLScanner {
    public:
        explicit WebURLScanner(std::string_view decoded) : text_(decoded) {}
        // The next address; nothing once the text holds no more.
        std::optional<std::string_view> next();

    private:
        std::string_view text_;
        std::size_t rest_ = 0;  // where the search for the next address starts
    };

    // A query parameter name decoded, trimmed, lower-cased, reduced to its last bracketed or
    // slash-separated piece, with "-" and "." written as "_": "params[next]" gives "next",
    // "Redirect-URL" gives "redirect_url".
    static std::string normalizedParameterName(std::string_view name);

    // Unicode white space and line breaks as link parsing knows them: the separators Zs, Zl and
    // Zp, U+0009 to U+000D and U+0085.
    static bool isWhitespaceOrLineBreak(char32_t scalar);
    // The text without white space and line breaks at either end.
    static std::string_view trimmed(std::string_view text);
};

}  // namespace gw
