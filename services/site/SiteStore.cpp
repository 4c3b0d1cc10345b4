/*
 * Keeps the site's counters, cached domain ages, problem reports, reservations and receipts in a
 * database that several instances may share. Races between instances are settled inside single SQL
 * statements: a condition in the WHERE or ON CONFLICT clause decides, and the number of changed
 * rows or the RETURNING rows tell the method whether it won. Report rows and their running totals
 * in report_usage change together in one transaction, so that the size limit can be tested without
 * summing the table. The constructor must finish first, since it brings the schema up to date,
 * loads the shared caller secret and sizes older reports.
 */
#include "services/site/SiteStore.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <algorithm>
#include <tuple>

#include "protocol/FlightCheckRequestProof.h"
#include "protocol/Hex.h"
#include "services/site/KeyedDigest.h"

namespace gw::services::site {

namespace {

// The order of the lists matters, as the second alters the report table that the first creates.
// The single 'reports' row it inserts into report_usage is needed from then on: the methods only
// update that row, and without it addReport would change no row and refuse every report.
const std::vector<std::vector<std::string>> schema = {
    {
        "CREATE TABLE site_secret (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE allowance (caller TEXT NOT NULL, kind TEXT NOT NULL, period TEXT NOT NULL, "
        "used INTEGER NOT NULL, ends_at INTEGER NOT NULL, PRIMARY KEY (caller, kind, period))",
        "CREATE TABLE domain_age (domain TEXT PRIMARY KEY, registered_at INTEGER, expires_at INTEGER NOT NULL)",
        "CREATE TABLE report (id INTEGER PRIMARY KEY, received_at INTEGER NOT NULL, email TEXT NOT NULL, "
        "description TEXT NOT NULL, diagnostics TEXT NOT NULL, log_tail TEXT NOT NULL)",
        "CREATE TABLE reservation (id TEXT PRIMARY KEY, request_digest TEXT NOT NULL, caller TEXT NOT NULL, "
        "status INTEGER NOT NULL, answer TEXT NOT NULL, expires_at INTEGER NOT NULL, day_period TEXT NOT NULL, "
        "month_period TEXT NOT NULL, disposition TEXT, settled_at INTEGER)",
        "CREATE TABLE grant_id (jti TEXT PRIMARY KEY, expires_at INTEGER NOT NULL)",
        "CREATE TABLE receipt (digest TEXT PRIMARY KEY, reservation_id TEXT NOT NULL, disposition TEXT NOT NULL, "
        "received_at INTEGER NOT NULL)",
    },
    {
        // Reports are bounded in total size and kept for a time: each row's size, the sum of all,
        // and the order of their arrival.
        "ALTER TABLE report ADD COLUMN size INTEGER",
        "CREATE INDEX report_unsized ON report (id) WHERE size IS NULL",
        "CREATE INDEX report_received ON report (received_at)",
        "CREATE TABLE report_usage (name TEXT PRIMARY KEY, reports INTEGER NOT NULL, bytes INTEGER NOT NULL)",
        "INSERT INTO report_usage (name, reports, bytes) VALUES ('reports', 0, 0)",
    },
};

// Bounds the rows handled at a time when sizing and when deleting old reports. Both loops also
// take a batch smaller than this as the sign that nothing is left.
constexpr std::int64_t reportBatch = 100;

}  // namespace

// Defined here rather than in the header, where KeyedDigest is only declared: the unique_ptr needs
// the complete type to destroy it.
SiteStore::~SiteStore() = default;

SiteStore::SiteStore(Database& database) : database_(database) {
    database_.migrate("site", schema);
    // Made by whichever instance sharing the store comes first; every other one reads it.
    const auto secret = FlightCheck::randomBytes(32);
    if (!secret) throw std::runtime_error("no random bytes for the caller secret");
    // An existing secret is kept. Replacing it would change every caller key, and the counters and
    // reservations stored under the old keys would no longer be found for their callers.
    database_.execute("INSERT INTO site_secret (name, value) VALUES (?, ?) ON CONFLICT (name) DO NOTHING",
                      {std::string("caller"), Hex::lower(*secret)});
    // Read back instead of using the bytes just made, because another instance's secret may have
    // been the one that stayed.
    const auto rows = database_.query("SELECT value FROM site_secret WHERE name = ?", {std::string("caller")});
    // The HMAC key is the hexadecimal text itself, 64 characters for 32 random bytes, and not the
    // decoded bytes. Decoding it here would change all caller keys.
    const std::string callerSecret = textOf(rows.at(0).at(0)).value_or("");
    // A writable array because OpenSSL's parameter constructor takes a non-const char pointer. The
    // length 0 passed with it makes OpenSSL measure the string itself.
    char digestName[] = "SHA256";
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                     OSSL_PARAM_construct_end()};
    callerMac_ = std::make_unique<KeyedDigest>("HMAC", callerSecret, parameters);
    // Runs after the migration, which adds the size column it fills.
    sizeUnsizedReports();
}

std::string SiteStore::callerKey(std::string_view callerAddress) const {
    unsigned char digest[32];
    callerMac_->digest(callerAddress, digest, sizeof digest);
    // Keeps the first 16 of the digest's 32 bytes, which gives the 32 hexadecimal digits used as
    // the caller's name.
    return Hex::lower(std::string_view(reinterpret_cast<const char*>(digest), 16));
}

std::int64_t SiteStore::used(const std::string& caller, std::string_view kind, const std::string& period) {
    const auto rows = database_.query("SELECT used FROM allowance WHERE caller = ? AND kind = ? AND period = ?",
                                      {caller, std::string(kind), period});
    // A caller without a row has used nothing in this period; rows appear with the first counted
    // use.
    return rows.empty() ? 0 : integerOf(rows.front().at(0)).value_or(0);
}

bool SiteStore::take(const std::string& caller, std::string_view kind, const std::string& period,
                     std::int64_t periodEnds, std::int64_t limit) {
    // One statement: the count and the test cannot be separated by another request's count.
    const std::int64_t changed = database_.execute(
        "INSERT INTO allowance (caller, kind, period, used, ends_at) VALUES (?, ?, ?, 1, ?) "
        "ON CONFLICT (caller, kind, period) DO UPDATE SET used = allowance.used + 1 WHERE allowance.used < ?",
        {caller, std::string(kind), period, periodEnds, limit});
    // The statement's WHERE guards only a row that exists already, while a first use is inserted
    // untested. A limit of zero therefore has to be turned into a refusal here.
    return changed > 0 && limit > 0;
}

bool SiteStore::reserveAll(const std::string& caller, std::string_view kind, const std::string& period,
                           std::int64_t periodEnds, std::int64_t limit, std::int64_t count) {
    // Testing count against limit first covers the insert of a new row, which the WHERE does not
    // guard. For an existing row the sum decides: with 8 used and a limit of 10, a count of 2
    // gives 10 and is counted, while a count of 3 gives 11 and changes nothing.
    return count >= 1 && count <= limit &&
           database_.execute("INSERT INTO allowance (caller, kind, period, used, ends_at) VALUES (?, ?, ?, ?, ?) "
                             "ON CONFLICT (caller, kind, period) DO UPDATE SET used = allowance.used + ? "
                             "WHERE allowance.used + ? <= ?",
                             {caller, std::string(kind), period, count, periodEnds, count, count, limit}) > 0;
}

std::int64_t SiteStore::reserve(const std::string& caller, std::string_view kind, const std::string& period,
                               std::int64_t periodEnds, std::int64_t limit, std::int64_t count) {
    // All or one, never something in between: with 8 used, a limit of 10 and a count of 5,
    // reserveAll refuses and take counts a single use, although two would fit. The caller must go
    // by the returned number, and give back no more than that.
    if (count > 1 && reserveAll(caller, kind, period, periodEnds, limit, count)) return count;
    return take(caller, kind, period, periodEnds, limit) ? 1 : 0;
}

void SiteStore::giveBack(const std::string& caller, std::string_view kind, const std::string& period,
                         std::int64_t count) {
    // Stops at zero: 5 used less 2 leaves 3, while 3 used less 5 leaves 0. A row that has been
    // swept is not made again.
    database_.execute("UPDATE allowance SET used = CASE WHEN used > ? THEN used - ? ELSE 0 END "
                      "WHERE caller = ? AND kind = ? AND period = ? AND used > 0",
                      {count, count, caller, std::string(kind), period});
}

void SiteStore::giveBackAll(std::string_view kind, std::vector<Unused> unused,
                            std::chrono::steady_clock::time_point deadline) {
    // In one order, so that sites sharing a store that give back at once take the rows' locks in
    // the same order.
    std::sort(unused.begin(), unused.end(),
              [](const Unused& a, const Unused& b) { return std::tie(a.period, a.caller) < std::tie(b.period, b.caller); });
    // One transaction spans all the batches, so the exception thrown at the deadline undoes the
    // batches already written too.
    database_.transaction([&] {
        for (std::size_t first = 0; first < unused.size();) {
            if (std::chrono::steady_clock::now() >= deadline) {
                throw DatabaseError("the unused allowance could not be given back in time");
            }
            const std::string& period = unused[first].period;
            // A batch ends at the next period or after giveBackBatch entries. With 150 callers in
            // one period and 20 in the next, the statements cover 100, 50 and 20 callers.
            std::size_t end = first;
            while (end < unused.size() && end - first < giveBackBatch && unused[end].period == period) ++end;
            // Each caller's own count, as a CASE over the callers of this statement.
            std::string count = "(CASE caller";
            std::vector<DatabaseValue> counts;
            std::string callers;
            std::vector<DatabaseValue> keys;
            // A CASE takes its first matching branch, so a caller should appear only once per
            // period in the list; a second entry in the same batch would have no effect.
            for (std::size_t i = first; i < end; ++i) {
                count += " WHEN ? THEN ?";
                counts.emplace_back(unused[i].caller);
                counts.emplace_back(unused[i].uses);
                callers += i == first ? "?" : ", ?";
                keys.emplace_back(unused[i].caller);
            }
            count += " ELSE 0 END)";
            // The values must follow the order of the question marks: the CASE pairs twice,
            // because the expression appears twice in the statement, then kind, period and the
            // callers of the IN list. For callers a with 2 uses and b with 1, that is a, 2, b, 1,
            // a, 2, b, 1, kind, period, a, b. A batch of n callers binds 5n + 2 values, at most
            // 502.
            std::vector<DatabaseValue> values = counts;
            values.insert(values.end(), counts.begin(), counts.end());
            values.emplace_back(std::string(kind));
            values.emplace_back(period);
            values.insert(values.end(), keys.begin(), keys.end());
            database_.execute("UPDATE allowance SET used = CASE WHEN used > " + count + " THEN used - " + count +
                                  " ELSE 0 END WHERE kind = ? AND period = ? AND caller IN (" + callers + ")",
                              values);
            first = end;
        }
    });
}

std::optional<SiteStore::CachedAge> SiteStore::cachedAge(const std::string& domain, std::int64_t now) {
    // An entry counts as expired from the very second of expires_at, the same boundary at which
    // sweep deletes it, so a stale row is ignored even before it is swept.
    const auto rows = database_.query(
        "SELECT registered_at, expires_at FROM domain_age WHERE domain = ? AND expires_at > ?", {domain, now});
    if (rows.empty()) return std::nullopt;
    // There are two kinds of "nothing" here: no result means the domain must be looked up, while a
    // result with an empty registeredAt is a cached answer that no registration time is on record.
    return CachedAge{integerOf(rows.front().at(0)), integerOf(rows.front().at(1)).value_or(now)};
}

void SiteStore::cacheAge(const std::string& domain, std::optional<std::int64_t> registeredAt, std::int64_t expiresAt) {
    // Starts as SQL NULL, so that a missing registration time is stored as such and not as 0,
    // which would read as 1970.
    DatabaseValue registered = nullptr;
    if (registeredAt) registered = *registeredAt;
    database_.execute("INSERT INTO domain_age (domain, registered_at, expires_at) VALUES (?, ?, ?) "
                      "ON CONFLICT (domain) DO UPDATE SET registered_at = excluded.registered_at, "
                      "expires_at = excluded.expires_at",
                      {domain, registered, expiresAt});
}

std::int64_t SiteStore::Report::size() const {
    // Counts bytes, not characters, and leaves out the ID and the time. The stored totals are
    // built from this number, so a change here would make new rows disagree with sizes already
    // kept.
    return static_cast<std::int64_t>(email.size() + description.size() + diagnostics.size() + logTail.size());
}

std::optional<std::int64_t> SiteStore::addReport(const Report& report, std::int64_t totalBytes) {
    const std::int64_t size = report.size();
    std::optional<std::int64_t> id;
    database_.transaction([&] {
        // One statement counts the report in only when it fits: no other report can slip between
        // the test and the count.
        if (database_.execute("UPDATE report_usage SET reports = reports + 1, bytes = bytes + ? "
                              "WHERE name = 'reports' AND bytes + ? <= ?",
                              {size, size, totalBytes}) == 0) {
            // Leaves only the lambda: nothing has been changed, and the empty id tells the caller
            // that there was no room. A report that fills totalBytes exactly still fits.
            return;
        }
        // The row's own number, as the insert made it (another instance may insert at the same time).
        const auto rows = database_.query(
            "INSERT INTO report (received_at, email, description, diagnostics, log_tail, size) VALUES (?, ?, ?, ?, ?, ?) "
            "RETURNING id",
            {report.receivedAt, report.email, report.description, report.diagnostics, report.logTail, size});
        id = integerOf(rows.at(0).at(0)).value_or(0);
    });
    return id;
}

void SiteStore::sizeUnsizedReports() {
    bool sized = false;
    for (;;) {
        // There is no offset, because the rows sized in one round no longer match the condition
        // and the next round finds the following ones.
        const auto rows = database_.query(
            "SELECT id, email, description, diagnostics, log_tail FROM report WHERE size IS NULL ORDER BY id LIMIT ?",
            {reportBatch});
        for (const auto& row : rows) {
            const Report report{integerOf(row.at(0)).value_or(0), 0, textOf(row.at(1)).value_or(""),
                                textOf(row.at(2)).value_or(""), textOf(row.at(3)).value_or(""),
                                textOf(row.at(4)).value_or("")};
            // The size test is repeated in the update, so a row that another instance has sized
            // since the query is left alone.
            database_.execute("UPDATE report SET size = ? WHERE id = ? AND size IS NULL", {report.size(), report.id});
        }
        sized = sized || !rows.empty();
        if (static_cast<std::int64_t>(rows.size()) < reportBatch) break;
    }
    if (!sized) return;
    // Recounts from the table instead of adding up what this run sized, so the totals also come
    // out right when several instances size reports at the same time. SUM over no rows is NULL,
    // hence the COALESCE.
    database_.execute("UPDATE report_usage SET reports = (SELECT COUNT(*) FROM report), "
                      "bytes = (SELECT COALESCE(SUM(size), 0) FROM report) WHERE name = 'reports'");
}

SiteStore::ReportUsage SiteStore::reportUsage() {
    const auto rows = database_.query("SELECT reports, bytes FROM report_usage WHERE name = 'reports'");
    if (rows.empty()) return {};
    return ReportUsage{integerOf(rows.front().at(0)).value_or(0), integerOf(rows.front().at(1)).value_or(0)};
}

namespace {

// Reads by position and expects the columns as id, received_at, email, description, diagnostics,
// log_tail; both queries that use it must select them in that order.
SiteStore::Report reportOf(const DatabaseRow& row) {
    return SiteStore::Report{integerOf(row.at(0)).value_or(0), integerOf(row.at(1)).value_or(0),
                             textOf(row.at(2)).value_or(""),   textOf(row.at(3)).value_or(""),
                             textOf(row.at(4)).value_or(""),   textOf(row.at(5)).value_or("")};
}

}  // namespace

std::vector<SiteStore::Report> SiteStore::reports() {
    std::vector<Report> reports;
    for (const auto& row :
         database_.query("SELECT id, received_at, email, description, diagnostics, log_tail FROM report ORDER BY id")) {
        reports.push_back(reportOf(row));
    }
    return reports;
}

std::optional<SiteStore::Report> SiteStore::report(std::int64_t id) {
    const auto rows = database_.query(
        "SELECT id, received_at, email, description, diagnostics, log_tail FROM report WHERE id = ?", {id});
    if (rows.empty()) return std::nullopt;
    return reportOf(rows.front());
}

bool SiteStore::deleteReport(std::int64_t id) {
    bool deleted = false;
    database_.transaction([&] {
        // What this statement deleted is what it uncounts, whatever another instance deletes meanwhile.
        const auto rows = database_.query("DELETE FROM report WHERE id = ? RETURNING size", {id});
        // An unknown ID, or one deleted a moment earlier elsewhere, returns no row. The totals
        // then stay as they are, so a report is never subtracted twice.
        if (rows.empty()) return;
        deleted = true;
        database_.execute("UPDATE report_usage SET reports = reports - 1, bytes = bytes - ? WHERE name = 'reports'",
                          {integerOf(rows.front().at(0)).value_or(0)});
    });
    return deleted;
}

std::int64_t SiteStore::deleteReportsReceivedBy(std::int64_t time) {
    std::int64_t deleted = 0;
    // In batches, so that no transaction holds the store for long.
    for (bool more = true; more;) {
        // Each batch subtracts its own rows and bytes from the totals in the transaction that
        // deletes them, so batches already finished stay consistent if a later one fails.
        database_.transaction([&] {
            const auto rows = database_.query(
                "DELETE FROM report WHERE id IN (SELECT id FROM report WHERE received_at <= ? ORDER BY id LIMIT ?) "
                "RETURNING size",
                {time, reportBatch});
            std::int64_t bytes = 0;
            for (const auto& row : rows) bytes += integerOf(row.at(0)).value_or(0);
            const auto count = static_cast<std::int64_t>(rows.size());
            if (count > 0) {
                database_.execute("UPDATE report_usage SET reports = reports - ?, bytes = bytes - ? WHERE name = 'reports'",
                                  {count, bytes});
            }
            deleted += count;
            // Only a full batch asks for another round. 250 matching reports go as 100, 100 and
            // 50; exactly 200 need a third round that finds none.
            more = count == reportBatch;
        });
    }
    return deleted;
}

std::optional<SiteStore::Reservation> SiteStore::reservation(const std::string& id) {
    const auto rows = database_.query(
        "SELECT id, request_digest, caller, status, answer, expires_at, day_period, month_period, disposition "
        "FROM reservation WHERE id = ?",
        {id});
    if (rows.empty()) return std::nullopt;
    const auto& row = rows.front();
    // The indexes follow the column list of the query above. The disposition alone keeps its NULL,
    // since an empty one means the reservation is still open.
    return Reservation{textOf(row[0]).value_or(""),   textOf(row[1]).value_or(""),    textOf(row[2]).value_or(""),
                       integerOf(row[3]).value_or(0), textOf(row[4]).value_or(""),    integerOf(row[5]).value_or(0),
                       textOf(row[6]).value_or(""),   textOf(row[7]).value_or(""),    textOf(row[8])};
}

bool SiteStore::addReservation(const Reservation& r, const std::string& jti) {
    // Another instance may have made the same reservation since this transaction looked: its row
    // stands, and this one is not made.
    if (database_.execute("INSERT INTO reservation (id, request_digest, caller, status, answer, expires_at, day_period, "
                          "month_period) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING",
                          {r.id, r.requestDigest, r.caller, r.status, r.answer, r.expiresAt, r.dayPeriod,
                           r.monthPeriod}) == 0) {
        return false;
    }
    // A grant ID is never issued twice: the primary key refuses a repeat.
    database_.execute("INSERT INTO grant_id (jti, expires_at) VALUES (?, ?)", {jti, r.expiresAt});
    return true;
}

std::optional<std::string> SiteStore::receiptDisposition(const std::string& receiptDigest) {
    const auto rows = database_.query("SELECT disposition FROM receipt WHERE digest = ?", {receiptDigest});
    if (rows.empty()) return std::nullopt;
    return textOf(rows.front().at(0));
}

bool SiteStore::settle(const std::string& reservationID, const std::string& disposition, std::int64_t now) {
    // One statement: two instances settling the same reservation at once cannot both see it open.
    return database_.execute("UPDATE reservation SET disposition = ?, settled_at = ? WHERE id = ? AND disposition IS NULL",
                             {disposition, now, reservationID}) > 0;
}

bool SiteStore::recordReceipt(const std::string& receiptDigest, const std::string& reservationID,
                              const std::string& disposition, std::int64_t now) {
    // The digest is the key, so the same receipt sent twice adds one row, and the second call
    // answers false.
    return database_.execute("INSERT INTO receipt (digest, reservation_id, disposition, received_at) VALUES (?, ?, ?, ?) "
                             "ON CONFLICT (digest) DO NOTHING",
                             {receiptDigest, reservationID, disposition, now}) > 0;
}

void SiteStore::sweep(std::int64_t now) {
    constexpr std::int64_t day = 86'400;
    // Cache rows, grant IDs and counters go as soon as their own time is reached. Reservations,
    // settled or open, stay two days (172,800 seconds) past the grant's expiry, and receipts two
    // days past their arrival, so a receipt repeated within that time is still recognised.
    database_.transaction([&] {
        database_.execute("DELETE FROM domain_age WHERE expires_at <= ?", {now});
        database_.execute("DELETE FROM grant_id WHERE expires_at <= ?", {now});
        database_.execute("DELETE FROM allowance WHERE ends_at <= ?", {now});
        // Reservations stay long enough for any receipt of their job (retention is an hour).
        database_.execute("DELETE FROM reservation WHERE expires_at <= ?", {now - 2 * day});
        database_.execute("DELETE FROM receipt WHERE received_at <= ?", {now - 2 * day});
    });
}

}  // namespace gw::services::site
