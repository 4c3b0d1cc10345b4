// What the site keeps, over the store interface (SQLite or PostgreSQL, the same statements):
// allowance counters per caller and period, the Cloud Check cache, problem reports, Flight Check
// reservations with the answer each first received, the IDs of issued grants until they expire,
// and the receipts that settled reservations.
//
// A caller is never stored as its address: counters and reservations name it by an HMAC of the
// address under a secret the store makes once (callerKey). A domain is stored only in its cache
// row.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/common/Database.h"

namespace gw::services::site {

class KeyedDigest;

class SiteStore {
public:
    // Brings the schema up to date; throws DatabaseError.
    explicit SiteStore(Database& database);
    ~SiteStore();
    SiteStore(const SiteStore&) = delete;
    SiteStore& operator=(const SiteStore&) = delete;

    Database& database() { return database_; }

    // The caller's name in the store: 32 hexadecimal digits. Throws when the digest fails.
    std::string callerKey(std::string_view callerAddress) const;

    // Allowances. `period` names the window ("day:2026-12-14", "month:2026-12", "hour:...").
    std::int64_t used(const std::string& caller, std::string_view kind, const std::string& period);
    // Counts one use unless `limit` are counted already; answers whether it counted. The row goes
    // at the first sweep after `periodEnds`.
    bool take(const std::string& caller, std::string_view kind, const std::string& period, std::int64_t periodEnds,
              std::int64_t limit);
    // Counts `count` uses at once if they all fit under `limit`; answers whether it counted them.
    bool reserveAll(const std::string& caller, std::string_view kind, const std::string& period,
                    std::int64_t periodEnds, std::int64_t limit, std::int64_t count);
    // Counts `count` uses at once while they fit under `limit`, else one while one fits; answers
    // how many it counted (count, 1 or 0).
    std::int64_t reserve(const std::string& caller, std::string_view kind, const std::string& period,
                         std::int64_t periodEnds, std::int64_t limit, std::int64_t count);
    // Uncounts `count` uses (never below none).
    void giveBack(const std::string& caller, std::string_view kind, const std::string& period, std::int64_t count = 1);
    // Uncounts each caller's unused uses of `kind` (never below none) in one transaction, a
    // statement for up to giveBackBatch callers of a period, in the order of their rows. Throws
    // DatabaseError, changing nothing, when the store fails or `deadline` passes first (checked
    // before each statement; each statement waits no longer than the store's own bound).
    struct Unused {
        std::string caller;
        std::string period;
        std::int64_t uses = 0;
    };
    static constexpr std::size_t giveBackBatch = 100;
    void giveBackAll(std::string_view kind, std::vector<Unused> unused, std::chrono::steady_clock::time_point deadline);

    // Cloud Check cache: the registration time (seconds since 1970) or none on record.
    struct CachedAge {
        std::optional<std::int64_t> registeredAt;
        std::int64_t expiresAt = 0;
    };
    std::optional<CachedAge> cachedAge(const std::string& domain, std::int64_t now);
    void cacheAge(const std::string& domain, std::optional<std::int64_t> registeredAt, std::int64_t expiresAt);

    // Problem reports. A report's size is the bytes of its four texts; the store keeps their sum.
    struct Report {
        std::int64_t id = 0;
        std::int64_t receivedAt = 0;
        std::string email;
        std::string description;
        std::string diagnostics;  // the JSON object as received (compact)
        std::string logTail;

        std::int64_t size() const;
    };
    // Stores the report unless the reports' sizes would then sum to more than `totalBytes`;
    // answers its ID, or nothing when it was refused for want of room (nothing else is dropped).
    std::optional<std::int64_t> addReport(const Report& report, std::int64_t totalBytes);
    std::vector<Report> reports();
    std::optional<Report> report(std::int64_t id);
    bool deleteReport(std::int64_t id);
    // Deletes the reports received at or before `time`; answers how many.
    std::int64_t deleteReportsReceivedBy(std::int64_t time);
    struct ReportUsage {
        std::int64_t reports = 0;
        std::int64_t bytes = 0;
    };
    ReportUsage reportUsage();

    // Reservations (Flight Check grants), keyed by the client's reservation ID.
    struct Reservation {
        std::string id;
        std::string requestDigest;  // SHA-256 (hex) of the request body
        std::string caller;
        std::int64_t status = 0;    // the first answer's status and body
        std::string answer;
        std::int64_t expiresAt = 0;  // the grant's expiry
        std::string dayPeriod;       // the periods its visit was counted in
        std::string monthPeriod;
        std::optional<std::string> disposition;  // once settled by a receipt
    };
    std::optional<Reservation> reservation(const std::string& id);
    // False when a reservation with that ID exists already (made meanwhile by another instance).
    bool addReservation(const Reservation& reservation, const std::string& jti);
    // The disposition recorded for a receipt (by its digest) when it was seen before.
    std::optional<std::string> receiptDisposition(const std::string& receiptDigest);
    // Settles an open reservation with its disposition; false when it was settled already
    // (meanwhile, perhaps, by another instance): a reservation is settled once.
    bool settle(const std::string& reservationID, const std::string& disposition, std::int64_t now);
    // Records a receipt that was honoured; false when another instance recorded it meanwhile.
    bool recordReceipt(const std::string& receiptDigest, const std::string& reservationID, const std::string& disposition,
                       std::int64_t now);

    // Removes what has expired: cache rows, grant IDs, old counters and old reservations.
    void sweep(std::int64_t now);

private:
    // Sizes reports stored before sizes were kept, and counts them in.
    void sizeUnsizedReports();

    Database& database_;
    // HMAC-SHA256 keyed once with the caller secret; each caller key is made on a copy.
    std::unique_ptr<KeyedDigest> callerMac_;
};

}  // namespace gw::services::site
