// The owner of the application's updater. It starts the updater only for a copy in an eligible
// installed location that the user can write, and lets the uninstaller pause automatic checks
// while a removal is attempted, restore them when it is cancelled, and stop updating for good
// once the removal goes ahead. Main thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "stores/AppInstallLocation.h"
#include "stores/Error.h"

namespace gw {

// What one update check found, handed to the application on the main thread.
struct UpdateCheckReport {
    enum class Outcome {
        updateAvailable,  // a newer version is published: version and releaseNotesURL are set
        upToDate,         // the feed names this version or an older one
        failed,           // the feed could not be fetched: error is set
        refused,          // the feed or its signature did not verify
    };
    Outcome outcome = Outcome::failed;
    bool userInitiated = false;
    std::string version;
    std::string releaseNotesURL;
    std::optional<Error> error;
};
using UpdateReportHandler = std::function<void(const UpdateCheckReport&)>;

// The updater behind the wrapper. Creating one starts it (it schedules its own automatic checks).
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    // True while a check (or any update work) is under way.
    virtual bool sessionInProgress() const = 0;
    // The automatic-check switch.
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    // Makes a changed switch take effect for the schedule.
    virtual void resetUpdateCycle() = 0;
    // A check the user asked for; its report says so.
    virtual void checkForUpdates() = 0;
    // When the last check ended; absent before the first.
    virtual std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const = 0;
};

class Updates {
public:
    // Creates and starts the updater; nullptr when none can be made (no feed or key configured).
    using ControllerFactory = std::function<std::unique_ptr<UpdaterController>()>;
    // Whether this copy may have an updater (see canUpdateFrom).
    using LocationCheck = std::function<bool()>;

    // The application's wrapper: the check-only updater of the build's signed feed, for the
    // running program. Reports of its checks go to onReport.
    explicit Updates(UpdateReportHandler onReport = {});
    // Where the copy sits, for the reason given when it is not in an install location.
    using PlacementCheck = std::function<AppInstallLocation::Placement()>;
    // installedLocation: whether the copy sits in an install location at all (so that a refused
    // location means a copy the package manager owns); absent counts as no. placement: why a copy
    // that is not is not; absent counts as outside the install folders.
    Updates(ControllerFactory factory, LocationCheck locationCheck, LocationCheck installedLocation = {},
            PlacementCheck placement = {});
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // Starts the updater if allowed and not already running; logs the outcome.
    void start();
    // Pauses automatic checks for an uninstall attempt; false when an update session is in
    // progress (the uninstall must not go ahead).
    bool beginRemovalAttempt();
    // Restores the automatic checks after a cancelled attempt.
    void cancelRemovalAttempt();
    // Stops updating for the rest of the process.
    void stopForRemoval();

    UpdaterController* controller() const { return controller_.get(); }

    // Why there is no controller, as far as start() found out.
    enum class Unavailable {
        notStarted,      // start() has not run (the network disclosure is not accepted yet)
        packageManaged,  // installed where the user cannot write: the package manager updates it
        location,        // not in an install location (a build tree, a download folder)
        noFeed,          // this build names no signed update feed
    };
    Unavailable unavailable() const { return unavailable_; }
    // The sentence that tells the user why this copy cannot check for updates.
    std::string unavailableText() const;
    bool removalAttempt() const { return removalAttempt_; }
    std::optional<bool> automaticChecksBeforeRemoval() const { return automaticChecksBeforeRemoval_; }

    // The live location rule: the executable is in an eligible installed location for the user of
    // homeDirectory, its volume is not read-only, and the user can write it (a copy installed by
    // the system's package manager is updated by that, not by us).
    static bool canUpdateFrom(const std::filesystem::path& executable, const std::filesystem::path& homeDirectory);

private:
    std::unique_ptr<UpdaterController> controller_;
    bool removalAttempt_ = false;
    std::optional<bool> automaticChecksBeforeRemoval_;
    bool stopped_ = false;  // stopForRemoval ran: removalAttempt_ stays true
    ControllerFactory factory_;
    LocationCheck locationCheck_;
    LocationCheck installedLocation_;
    PlacementCheck placement_;
    AppInstallLocation::Placement refusedPlacement_ = AppInstallLocation::Placement::outside;
    Unavailable unavailable_ = Unavailable::notStarted;
};

}  // namespace gw
