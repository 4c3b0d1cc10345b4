#include "stores/Localization.h"

#include <QString>
#include <QTranslator>

#include <atomic>
#include <charconv>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/Localization.h"
#include "platform/AppPaths.h"
#include "stores/UserDefaults.h"

namespace gw {

namespace {

// The loaded tables. Installed once at start-up and never freed, so a lookup on any thread can
// keep using a set that a later install replaced.
struct Tables {
    std::unique_ptr<QTranslator> preferred;  // the preferred non-English language, when found
    std::unique_ptr<QTranslator> english;    // plural forms of the English source texts
};

std::atomic<const Tables*> installedTables{nullptr};

// Every set ever installed, kept reachable for the life of the process (never destroyed).
std::mutex keptTablesLock;
std::vector<std::unique_ptr<Tables>>* const keptTables = new std::vector<std::unique_ptr<Tables>>();

QString lookup(const QTranslator* translator, const std::string& key, int n) {
    if (translator == nullptr) return {};
    return translator->translate(L10n::context, key.c_str(), nullptr, n);
}

// The count that chooses a plural form (Qt takes an int; a negative one means "no count").
int pluralCount(long long count) {
    const long long magnitude = count < 0 ? (count == LLONG_MIN ? LLONG_MAX : -count) : count;
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

std::string toUTF8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Looks a text up without a count. The English table is not asked: it holds only plural forms,
// and the English source text is already the English text.
std::string plainLookup(std::string_view english) {
    const Tables* tables = installedTables.load(std::memory_order_acquire);
    if (tables != nullptr) {
        const QString found = lookup(tables->preferred.get(), std::string(english), -1);
        if (!found.isEmpty()) return toUTF8(found);
    }
    return std::string(english);
}

// ---- formatting -------------------------------------------------------------------------------

std::string formatInteger(long long value, const QLocale& locale) { return toUTF8(locale.toString(value)); }
std::string formatUnsigned(unsigned long long value, const QLocale& locale) { return toUTF8(locale.toString(value)); }

std::string formatDouble(double value, char conversion, int precision, const QLocale& locale) {
    return toUTF8(locale.toString(value, conversion, precision));
}

// Renders one argument for a conversion character.
std::string render(const FormatArg& arg, char conversion, std::optional<int> precision, const QLocale& locale) {
    const FormatArg::Value& value = arg.value();
    const bool floating = conversion == 'f' || conversion == 'e' || conversion == 'g';
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* real = std::get_if<double>(&value)) {
        if (floating) return formatDouble(*real, conversion, precision.value_or(6), locale);
        if (conversion == '@' || conversion == 's') {
            return formatDouble(*real, 'g', precision.value_or(QLocale::FloatingPointShortest), locale);
        }
        // An integer placeholder given a real number: its integral part.
        if (*real >= -9.2e18 && *real <= 9.2e18) return formatInteger(static_cast<long long>(*real), locale);
        return formatDouble(*real, 'f', 0, locale);
    }
    if (const auto* integer = std::get_if<long long>(&value)) {
        if (floating) return formatDouble(static_cast<double>(*integer), conversion, precision.value_or(6), locale);
        return formatInteger(*integer, locale);
    }
    const unsigned long long unsignedValue = std::get<unsigned long long>(value);
    if (floating) return formatDouble(static_cast<double>(unsignedValue), conversion, precision.value_or(6), locale);
    return formatUnsigned(unsignedValue, locale);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number of at most four digits at format[i]; advances i.
std::optional<int> readNumber(std::string_view format, std::size_t& i) {
    const std::size_t start = i;
    while (i < format.size() && isDigit(format[i]) && i - start < 4) ++i;
    if (i == start) return std::nullopt;
    int number = 0;
    std::from_chars(format.data() + start, format.data() + i, number);
    return number;
}

}  // namespace

std::string formatLocalized(std::string_view format, std::span<const FormatArg> args, const QLocale& locale) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t nextSequential = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::size_t start = i;
        ++i;
        if (i < format.size() && format[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // Optional position: digits followed by '$'.
        std::optional<std::size_t> position;
        {
            std::size_t j = i;
            if (auto number = readNumber(format, j); number && j < format.size() && format[j] == '$' && *number > 0) {
                position = static_cast<std::size_t>(*number - 1);
                i = j + 1;
            }
        }
        std::optional<int> precision;
        if (i < format.size() && format[i] == '.') {
            ++i;
            precision = readNumber(format, i).value_or(0);
        }
        // Length modifiers change nothing here: every argument carries its own type.
        while (i < format.size() && (format[i] == 'h' || format[i] == 'l' || format[i] == 'q' || format[i] == 'z' ||
                                     format[i] == 't' || format[i] == 'j')) {
            ++i;
        }
        const char conversion = i < format.size() ? format[i] : '\0';
        const bool known = conversion == 'd' || conversion == 'i' || conversion == 'u' || conversion == '@' ||
                           conversion == 's' || conversion == 'f' || conversion == 'e' || conversion == 'g';
        if (!known) {
            // Not a placeholder this understands: copy the '%' and go on after it.
            out.push_back('%');
            i = start + 1;
            continue;
        }
        ++i;
        const std::size_t index = position ? *position : nextSequential++;
        if (index >= args.size()) {
            out.append(format.substr(start, i - start));
            continue;
        }
        out += render(args[index], conversion, precision, locale);
    }
    return out;
}

std::string T(std::string_view english) { return plainLookup(english); }

std::string TP(std::string_view english, long long count) {
    const Tables* tables = installedTables.load(std::memory_order_acquire);
    std::string text(english);
    if (tables != nullptr) {
        const std::string key(english);
        const int n = pluralCount(count);
        QString found = lookup(tables->preferred.get(), key, n);
        if (found.isEmpty()) found = lookup(tables->english.get(), key, n);
        if (!found.isEmpty()) text = toUTF8(found);
    }
    const FormatArg arg(count);
    return formatLocalized(text, std::span<const FormatArg>(&arg, 1), QLocale());
}

std::string TFv(std::string_view english, std::span<const FormatArg> args) {
    return formatLocalized(plainLookup(english), args, QLocale());
}

namespace L10n {

std::string install(const std::filesystem::path& translationsFolder, const std::optional<std::string>& languageOverride) {
    auto tables = std::make_unique<Tables>();
    const QString folder = QString::fromStdString(translationsFolder.string());
    const QLocale preferred = languageOverride && !languageOverride->empty()
                                  ? QLocale(QString::fromStdString(*languageOverride))
                                  : QLocale::system();
    std::string language = "en";
    auto candidate = std::make_unique<QTranslator>();
    // Tries each of the locale's interface languages in turn (de_AT, de, …).
    if (candidate->load(preferred, tableName, "_", folder, ".qm")) {
        const QString found = candidate->language();
        if (!found.startsWith(QLatin1String("en"))) {
            language = found.isEmpty() ? std::string("en") : found.toStdString();
            tables->preferred = std::move(candidate);
        }
    }
    auto english = std::make_unique<QTranslator>();
    if (english->load(QString::fromLatin1(tableName) + "_en", folder, QString(), ".qm")) {
        tables->english = std::move(english);
    }
    // The previous tables stay allocated (see Tables).
    const Tables* current = tables.get();
    {
        const std::lock_guard<std::mutex> guard(keptTablesLock);
        keptTables->push_back(std::move(tables));
    }
    installedTables.store(current, std::memory_order_release);
    engine::setTranslator(&T);
    return language;
}

std::filesystem::path translationsFolder() { return AppPaths::resources() / "translations"; }

std::string installForApplication() {
    const UserDefaults defaults;
    return install(translationsFolder(), defaults.languageOverride());
}

}  // namespace L10n

}  // namespace gw
