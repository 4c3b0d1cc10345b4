// The limits of a problem report, shared by the model that prepares a report and the sender that
// checks it again before anything leaves the computer, and the text measures both use. Characters
// are user-perceived characters (extended grapheme clusters); bytes are UTF-8 bytes.
//
// The model cuts its values to fit every bound the sender tests (characters and bytes), always
// at a character boundary, so that nothing the model builds can be refused by the sender.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gw {

struct ReportBounds {
    // The reply address.
    static constexpr std::size_t emailMinimumBytes = 3;
    static constexpr std::size_t emailMaximumBytes = 190;
    // The description (the form trims it first).
    static constexpr std::size_t descriptionMinimumCharacters = 10;
    static constexpr std::size_t descriptionMaximumCharacters = 5000;
    static constexpr std::size_t descriptionMaximumBytes = 20000;
    // The diagnostics.
    static constexpr std::size_t maximumDiagnostics = 8;
    static constexpr std::size_t diagnosticMaximumCharacters = 300;
    static constexpr std::size_t diagnosticMaximumBytes = 1200;
    // The log excerpt: what the model keeps (its marker included), and what the sender accepts.
    static constexpr std::size_t logExcerptCharacters = 6000;
    static constexpr std::size_t logMaximumCharacters = 8000;
    static constexpr std::size_t logMaximumBytes = 32000;
    // The server's reply is never held beyond this many bytes.
    static constexpr std::size_t replyLimit = 1048576;

    // Text measures. Ill-formed UTF-8 counts as U+FFFD wherever a text is decoded.
    static bool isValidUTF8(std::string_view text);
    static std::size_t characterCount(std::string_view text);
    // White space and line breaks (the Unicode White_Space property) removed at both ends.
    static std::string trimmed(std::string_view text);
    // Any White_Space scalar (spaces of every kind, tabs, line breaks).
    static bool containsWhiteSpace(std::string_view text);
    // Any scalar of general category Cc or Cf.
    static bool containsControl(std::string_view text);
    // Every Cc and Cf scalar replaced by one space; ill-formed bytes become U+FFFD.
    static std::string controlsAsSpaces(std::string_view text);
    // The longest leading (or trailing) run of whole characters within both bounds.
    static std::string prefix(std::string_view text, std::size_t maximumCharacters, std::size_t maximumBytes);
    static std::string suffix(std::string_view text, std::size_t maximumCharacters, std::size_t maximumBytes);

    // Valid UTF-8 whose byte length lies in minimumBytes...maximumBytes, equal to itself trimmed,
    // without a Cc or Cf scalar.
    static bool boundedText(std::string_view text, std::size_t minimumBytes, std::size_t maximumBytes);
};

}  // namespace gw
