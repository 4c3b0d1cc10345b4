// User-facing texts are written in English in the code and translated at run time: the English text
// is the key into the string tables and the value when a table has no entry. Log lines are never
// translated.
//
//   T("Open Anyway")                        plain lookup
//   TP("%d links were not opened", n)       lookup of a sentence with one count, plural-aware
//   TF("Opened in %@.", browserName)        lookup, then formatting in the current locale
//
// Tables are Qt translation files (<translations folder>/glintwatch_<language>.qm, context
// "Glintwatch"). The English table holds only the plural forms of counted sentences.
#pragma once

#include <QLocale>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gw {

// One argument of TF: an integer, a floating-point number or a UTF-8 text.
class FormatArg {
public:
    template <std::signed_integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    FormatArg(I value) : value_(static_cast<long long>(value)) {}
    template <std::unsigned_integral U>
        requires(!std::same_as<U, bool> && !std::same_as<U, char>)
    FormatArg(U value) : value_(static_cast<unsigned long long>(value)) {}
    template <std::floating_point F>
    FormatArg(F value) : value_(static_cast<double>(value)) {}
    FormatArg(std::string_view text) : value_(std::string(text)) {}
    FormatArg(const std::string& text) : value_(text) {}
    FormatArg(const char* text) : value_(std::string(text ? text : "")) {}

    using Value = std::variant<long long, unsigned long long, double, std::string>;
    const Value& value() const { return value_; }

private:
    Value value_;
};

// The plain lookup.
std::string T(std::string_view english);

// The lookup with one count: the table's plural form for that count, then the count put in place of
// the text's one integer placeholder ("%d", "%ld", "%lld", "%1$d"…), formatted in the current locale.
std::string TP(std::string_view english, long long count);

// The lookup, then formatting with the arguments in the current locale.
std::string TFv(std::string_view english, std::span<const FormatArg> args);
template <typename... Args>
std::string TF(std::string_view english, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
    return TFv(english, std::span<const FormatArg>(list, sizeof...(Args)));
}

// printf-style formatting of a (translated) text for a locale. Placeholders: "%%", "%d", "%i", "%u"
// (with the length modifiers h, hh, l, ll, q, z, t, j), "%@" and "%s" (texts, or numbers as by
// "%d"/"%g"), "%f", "%e", "%g" with an optional precision (".2"), each optionally positional
// ("%2$@"). Integers are grouped by the locale's digit grouping; decimal separators follow it.
// A placeholder this does not understand, or one without a matching argument, is copied as it
// stands; extra arguments are ignored. Never fails.
std::string formatLocalized(std::string_view format, std::span<const FormatArg> args, const QLocale& locale);

namespace L10n {

// The file name stem of the tables: glintwatch_<language>.qm.
inline constexpr const char* tableName = "glintwatch";
// The translation context every table uses.
inline constexpr const char* context = "Glintwatch";

// Loads the tables from the folder for the preferred languages — the override when given (an
// interface language chosen in settings), else the system's — and makes T, TP, TF and the engine's
// texts use them. Call at start-up before any other thread runs; a later call replaces the tables.
// Returns the language of the table found for the preferred languages, or "en" when the English
// source texts serve.
std::string install(const std::filesystem::path& translationsFolder, const std::optional<std::string>& languageOverride);

// The application's start-up call: the tables in <resources>/translations and the language
// override kept in the user defaults.
std::string installForApplication();

// The folder of the application's tables: <resources>/translations.
std::filesystem::path translationsFolder();

}  // namespace L10n

}  // namespace gw
