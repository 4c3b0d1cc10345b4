#include "ui/kit/Formatters.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "stores/Localization.h"

namespace gw {

namespace {

icu::Locale icuLocale(const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale result = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    if (U_FAILURE(status) || result.isBogus()) return icu::Locale::getRoot();
    return result;
}

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style) {
    switch (style) {
    case DateFormatter::Style::shortStyle: return icu::DateFormat::kShort;
    case DateFormatter::Style::medium: return icu::DateFormat::kMedium;
    case DateFormatter::Style::longStyle: return icu::DateFormat::kLong;
    case DateFormatter::Style::full: return icu::DateFormat::kFull;
    case DateFormatter::Style::none: break;
    }
    return icu::DateFormat::kNone;
}

QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

struct DateFormatter::Impl {
    std::unique_ptr<icu::DateFormat> format;
};

DateFormatter::DateFormatter() : impl_(std::make_unique<Impl>()) {}

DateFormatter::DateFormatter(Style date, Style time, const QLocale& locale) : DateFormatter() {
    impl_->format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(date), icuStyle(time), icuLocale(locale)));
}

DateFormatter DateFormatter::fromSkeleton(const QString& skeleton, const QLocale& locale) {
    DateFormatter result;
    const icu::Locale where = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status) || !generator) return result;
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString(reinterpret_cast<const UChar*>(skeleton.utf16()), int32_t(skeleton.size())), status);
    if (U_FAILURE(status)) return result;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
    if (U_SUCCESS(status)) result.impl_->format = std::move(format);
    return result;
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

QString DateFormatter::string(const QDateTime& date) const {
    if (!impl_->format || !date.isValid()) return {};
    icu::UnicodeString text;
    impl_->format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
    return toQString(text);
}

struct RelativeDateFormatter::Impl {
    icu::Locale locale;
    std::unique_ptr<icu::RelativeDateTimeFormatter> format;
};

RelativeDateFormatter::RelativeDateFormatter(const QLocale& locale) : impl_(std::make_unique<Impl>()) {
    impl_->locale = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::RelativeDateTimeFormatter>(impl_->locale, nullptr, UDAT_STYLE_SHORT,
                                                                   UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_SUCCESS(status)) impl_->format = std::move(format);
}

RelativeDateFormatter::~RelativeDateFormatter() = default;

QString RelativeDateFormatter::string(const QDateTime& date, const QDateTime& relativeTo) const {
    if (!impl_->format || !date.isValid() || !relativeTo.isValid()) return {};
    // The calendar difference from the reference to the date, largest unit first.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(impl_->locale, status));
    if (U_FAILURE(status) || !calendar) return {};
    const UDate when = static_cast<UDate>(date.toMSecsSinceEpoch());
    calendar->setTime(static_cast<UDate>(relativeTo.toMSecsSinceEpoch()), status);
    struct Unit {
        UCalendarDateFields field;
        URelativeDateTimeUnit unit;
    };
    static constexpr std::array<Unit, 7> units{{
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
        {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
        {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
        {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    }};
    double amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const Unit& candidate : units) {
        const int32_t difference = calendar->fieldDifference(when, candidate.field, status);
        if (U_FAILURE(status)) return {};
        if (difference != 0) {
            amount = difference;
            unit = candidate.unit;
            break;
        }
    }
    icu::UnicodeString text;
    // Within the same second: "now", never "in 0 sec." (a zero amount reads as future).
    if (amount == 0) {
        impl_->format->format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
    } else {
        impl_->format->formatNumeric(amount, unit, text, status);
    }
    if (U_FAILURE(status)) return {};
    return toQString(text);
}

struct ByteCountFormatter::Impl {
    icu::Locale locale;
};

ByteCountFormatter::ByteCountFormatter(const QLocale& locale) : impl_(std::make_unique<Impl>()) {
    impl_->locale = icuLocale(locale);
}

ByteCountFormatter::~ByteCountFormatter() = default;

QString ByteCountFormatter::string(std::int64_t bytes) const {
    if (bytes == 0) return QString::fromStdString(T("Zero KB"));
    using namespace icu::number;
    const bool negative = bytes < 0;
    const double magnitude = std::fabs(static_cast<double>(bytes));
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    if (magnitude < 1024) {
        text = NumberFormatter::withLocale(impl_->locale)
                   .unit(icu::MeasureUnit::getByte())
                   .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME)
                   .formatDouble(static_cast<double>(bytes), status)
                   .toString(status);
    } else {
        static const std::array<icu::MeasureUnit, 5> scale{
            icu::MeasureUnit::getKilobyte(), icu::MeasureUnit::getMegabyte(), icu::MeasureUnit::getGigabyte(),
            icu::MeasureUnit::getTerabyte(), icu::MeasureUnit::getPetabyte()};
        double value = magnitude / 1024;
        std::size_t index = 0;
        while (value >= 1024 && index + 1 < scale.size()) {
            value /= 1024;
            ++index;
        }
        const int fraction = index == 0 ? 0 : (index == 1 ? 1 : 2);
        text = NumberFormatter::withLocale(impl_->locale)
                   .unit(scale[index])
                   .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                   .precision(Precision::maxFraction(fraction))
                   .formatDouble(negative ? -value : value, status)
                   .toString(status);
    }
    if (U_FAILURE(status)) return {};
    return toQString(text);
}

namespace Formatters {

const DateFormatter& mediumDate() {
    static const DateFormatter formatter(DateFormatter::Style::medium, DateFormatter::Style::none);
    return formatter;
}

const DateFormatter& absolute() {
    static const DateFormatter formatter(DateFormatter::Style::medium, DateFormatter::Style::shortStyle);
    return formatter;
}

const RelativeDateFormatter& relative() {
    static const RelativeDateFormatter formatter;
    return formatter;
}

const ByteCountFormatter& memory() {
    static const ByteCountFormatter formatter;
    return formatter;
}

const DateFormatter& monthDay() {
    static const DateFormatter formatter = DateFormatter::fromSkeleton(QStringLiteral("MMMd"));
    return formatter;
}

}  // namespace Formatters

}  // namespace gw
