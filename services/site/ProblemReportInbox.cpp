/*
 * Takes in posted reports and prints the stored ones for the operator. A report is read, charged
 * to the caller's hour and then stored, in that order, so a body that cannot be read costs the
 * caller nothing. Diagnostics cross the store as JSON text, written on receipt and parsed again
 * when a report is shown. The functions that print take the store as an argument and need no inbox
 * object, and the report's own text passes through one escaping function on its way out.
 */
#include "services/site/ProblemReportInbox.h"

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

#include "services/common/ServiceLog.h"
#include "services/site/AllowancePeriods.h"
#include "services/site/SiteRequests.h"

namespace gw::services::site {

namespace {

// In seconds, so the time handed to forgetExpired must be in seconds too: 90 days of retention
// make 7,776,000.
constexpr std::int64_t day = 86'400;

// A bound of zero or less prints as "0.0%" instead of dividing by it; 64 MiB of 256 MiB prints
// "25.0%".
std::string percent(std::int64_t part, std::int64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

}  // namespace

ProblemReportInbox::ProblemReportInbox(SiteStore& store, Limits limits, SiteClock clock)
    : store_(store), limits_(limits), clock_(std::move(clock)) {}

HttpAnswer ProblemReportInbox::receive(const HttpRequest& request) {
    const auto reading = readProblemReport(request.body);
    if (const auto* refusal = std::get_if<SiteRefusal>(&reading)) {
        return HttpAnswer::json(refusal->status, errorBody(*refusal));
    }
    const auto& report = std::get<ProblemReportRequest>(reading);
    // The clock is read once, so the hour charged and the time stored with the report come from
    // the same instant.
    const auto now = clock_();
    const AllowancePeriod hour = hourOf(now);
    const std::string caller = store_.callerKey(request.caller);
    // The allowance is taken before the report is stored, so a caller past the limit never reaches
    // the store. The give-back below must name the same caller, kind and hour as this charge.
    if (!store_.take(caller, "report", hour.name, hour.endsAt, limits_.perHour)) {
        return HttpAnswer::json(429, errorBody({429, "too_many_reports", "Please wait before sending another report."}));
    }
    const SiteStore::Report stored{0, now.time_since_epoch().count(), report.email, report.description,
                                   nlohmann::json(report.diagnostics).dump(), report.logTail};
    if (!store_.addReport(stored, limits_.totalBytes)) {
        // Not stored, so not counted against the caller's hour.
        store_.giveBack(caller, "report", hour.name);
        const auto usage = store_.reportUsage();
        ServiceLog::line("reports: a report was refused: the " + std::to_string(usage.reports) + " kept hold " +
                         std::to_string(usage.bytes) + " of " + std::to_string(limits_.totalBytes) + " bytes");
        return HttpAnswer::json(429, errorBody({429, "report_store_full",
                                                "The site holds as many reports as it can keep; please try again later."}));
    }
    return HttpAnswer::json(200, R"({"ok":true})");
}

std::int64_t ProblemReportInbox::forgetExpired(std::int64_t now) {
    const std::int64_t deleted = store_.deleteReportsReceivedBy(now - limits_.retentionDays * day);
    if (deleted > 0) {
        ServiceLog::line("reports: " + std::to_string(deleted) + (deleted == 1 ? " report" : " reports") +
                         " older than " + std::to_string(limits_.retentionDays) + " days deleted");
    }
    return deleted;
}

// Works byte by byte: an escape character (0x1b) comes out as the four characters \x1b, while
// UTF-8 text outside the control ranges passes through unchanged. Keeping line breaks spares only
// newline and tab; a carriage return still becomes \x0d, as it could overwrite the line already
// shown.
std::string ProblemReportInbox::visible(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed every byte from 0x80 up would be negative and
        // would match the test for controls below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if (keepLineBreaks && (c == '\n' || c == '\t')) {
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 controls (U+0080 to U+009F) act as escape sequences in many terminals too.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += escaped;
            // Skips the second byte, which would otherwise be printed alone as broken UTF-8.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void ProblemReportInbox::list(SiteStore& store, const Limits& limits, std::ostream& out) {
    const auto usage = store.reportUsage();
    out << usage.reports << (usage.reports == 1 ? " report, " : " reports, ") << usage.bytes << " of "
        << limits.totalBytes << " bytes (" << percent(usage.bytes, limits.totalBytes) << " of the bound); each is kept "
        << limits.retentionDays << " days\n";
    for (const auto& report : store.reports()) {
        std::string summary = visible(report.description, false);
        // Counted in bytes after escaping, since escapes lengthen the text. A longer summary keeps
        // at most 57 bytes, and the three dots bring it to 60.
        if (summary.size() > 60) {
            // Shortened where a character begins, never inside one.
            std::int32_t cut = 57;
            // Moves the cut back to the first byte of the character it falls in: with a three-byte
            // character at bytes 56 to 58, the cut becomes 56.
            U8_SET_CP_START(reinterpret_cast<const std::uint8_t*>(summary.data()), 0, cut);
            summary = summary.substr(0, static_cast<std::size_t>(cut)) + "...";
        }
        out << report.id << "  " << internetDate(report.receivedAt) << "  " << visible(report.email, false) << "  "
            << summary << "\n";
    }
}

bool ProblemReportInbox::show(SiteStore& store, std::int64_t id, std::ostream& out) {
    const auto report = store.report(id);
    if (!report) return false;
    out << "report " << report->id << "\n";
    out << "received: " << internetDate(report->receivedAt) << "\n";
    out << "email: " << visible(report->email, false) << "\n";
    out << "diagnostics:\n";
    // With exceptions turned off, text that does not parse gives a value that is not an object, so
    // the heading stands alone and the rest of the report is still shown.
    const auto diagnostics = nlohmann::json::parse(report->diagnostics, nullptr, false);
    if (diagnostics.is_object()) {
        for (const auto& [key, value] : diagnostics.items()) {
            // A value that is not a string prints as empty, because get would throw on it.
            out << "  " << visible(key, false) << ": " << visible(value.is_string() ? value.get<std::string>() : "", false)
                << "\n";
        }
    }
    out << "description:\n" << visible(report->description, true) << "\n";
    out << "log:\n" << visible(report->logTail, true) << "\n";
    return true;
}

}  // namespace gw::services::site
