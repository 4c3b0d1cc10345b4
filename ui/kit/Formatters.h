// The shared date and byte-count formatters, on ICU: each made once on first use with the current
// locale (QLocale's default, which the interface language follows) and the system time zone, then
// shared. Main thread only.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <memory>

namespace gw {

// A date formatter: by date and time styles, or by a skeleton ("MMMd") turned into the locale's
// best pattern.
class DateFormatter {
public:
    enum class Style { none, shortStyle, medium, longStyle, full };

    DateFormatter(Style date, Style time, const QLocale& locale = QLocale());
    static DateFormatter fromSkeleton(const QString& skeleton, const QLocale& locale = QLocale());
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;

    // The date in the formatter's locale and the system time zone; empty for an invalid date.
    QString string(const QDateTime& date) const;

private:
    DateFormatter();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "3 hr. ago", "in 2 days": the largest calendar unit of the difference, short unit names; less
// than a second either way is "now".
class RelativeDateFormatter {
public:
    explicit RelativeDateFormatter(const QLocale& locale = QLocale());
    ~RelativeDateFormatter();

    QString string(const QDateTime& date, const QDateTime& relativeTo) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Byte counts of memory: multiples of 1,024, named KB, MB, GB… in the locale's short unit names;
// below 1,024 the count of bytes; 0 is "Zero KB". KB without decimals, MB with one, GB and above
// with two.
class ByteCountFormatter {
public:
    explicit ByteCountFormatter(const QLocale& locale = QLocale());
    ~ByteCountFormatter();

    QString string(std::int64_t bytes) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace Formatters {

// Medium date, no time.
const DateFormatter& mediumDate();
// Medium date, short time.
const DateFormatter& absolute();
// Relative date and time, short units.
const RelativeDateFormatter& relative();
// Memory sizes.
const ByteCountFormatter& memory();
// Month and day by the skeleton "MMMd" ("Dec 14").
const DateFormatter& monthDay();

}  // namespace Formatters

}  // namespace gw
