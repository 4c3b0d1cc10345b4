#include "stores/Updates.h"

#include "platform/AppPaths.h"
#include "platform/CheckOnlyUpdater.h"
#include "stores/AppInstallLocation.h"
#include "stores/Localization.h"
#include "stores/Log.h"

namespace gw {

Updates::Updates(UpdateReportHandler onReport)
    : Updates(
          [onReport = std::move(onReport)]() -> std::unique_ptr<UpdaterController> {
              return CheckOnlyUpdater::make(CheckOnlyUpdater::Configuration::fromBuild(), onReport);
          },
          [] { return canUpdateFrom(AppInstallLocation::runningExecutable(), AppPaths::home()); },
          [] { return AppInstallLocation::isEligible(AppInstallLocation::runningExecutable(), AppPaths::home()); },
          [] { return AppInstallLocation::placement(AppInstallLocation::runningExecutable(), AppPaths::home()); }) {}

Updates::Updates(ControllerFactory factory, LocationCheck locationCheck, LocationCheck installedLocation,
                 PlacementCheck placement)
    : factory_(std::move(factory)),
      locationCheck_(std::move(locationCheck)),
      installedLocation_(std::move(installedLocation)),
      placement_(std::move(placement)) {}

Updates::~Updates() = default;

bool Updates::canUpdateFrom(const std::filesystem::path& executable, const std::filesystem::path& homeDirectory) {
    if (!AppInstallLocation::isEligible(executable, homeDirectory)) return false;
    if (AppInstallLocation::isOnReadOnlyVolume(executable)) return false;
    return AppInstallLocation::isWritable(executable);
}

void Updates::start() {
    if (removalAttempt_ || controller_) return;
    if (!locationCheck_ || !locationCheck_()) {
        unavailable_ = installedLocation_ && installedLocation_() ? Unavailable::packageManaged : Unavailable::location;
        if (unavailable_ == Unavailable::location && placement_) refusedPlacement_ = placement_();
        Log::info("updates disabled: app is not in an eligible installed location");
        return;
    }
    controller_ = factory_ ? factory_() : nullptr;
    if (!controller_) {
        unavailable_ = Unavailable::noFeed;
        Log::info("updates disabled: no signed update feed is configured");
        return;
    }
    Log::info("updater started with the bundled feed");
}

std::string Updates::unavailableText() const {
    switch (unavailable_) {
    case Unavailable::notStarted:
        return T("Glintwatch checks for updates only after you accept the network disclosure. Run setup again to "
                 "accept it.");
    case Unavailable::packageManaged:
        return T("This copy was installed by your system\u2019s package manager, which keeps it up to date. Get newer "
                 "versions through the package manager.");
    case Unavailable::location:
        // Moving the copy helps only one that is outside the install folders.
        if (refusedPlacement_ == AppInstallLocation::Placement::buildTree) {
            return T("Glintwatch can only update itself once it is installed. This copy runs from a build folder: "
                     "install it and open the installed copy.");
        }
        if (refusedPlacement_ == AppInstallLocation::Placement::temporary) {
            return T("Glintwatch can only update itself from a folder that lasts. This copy is installed in a "
                     "temporary folder, which the system empties: install it in a folder that lasts and reopen it.");
        }
        break;
    case Unavailable::noFeed:
        return T("This build of Glintwatch names no update feed, so it cannot check for updates. Install newer "
                 "versions the way you installed this one.");
    }
    return T("Glintwatch can only update itself when it runs from the install folder on a writable disk. Move "
             "Glintwatch to the install folder and reopen it.");
}

bool Updates::beginRemovalAttempt() {
    if (removalAttempt_) return true;
    if (controller_ && controller_->sessionInProgress()) return false;
    removalAttempt_ = true;
    if (!controller_) return true;
    automaticChecksBeforeRemoval_ = controller_->automaticallyChecksForUpdates();
    controller_->setAutomaticallyChecksForUpdates(false);
    controller_->resetUpdateCycle();
    if (controller_->sessionInProgress()) {
        cancelRemovalAttempt();
        return false;
    }
    return true;
}

void Updates::cancelRemovalAttempt() {
    // After stopForRemoval the attempt stays for good: a late cancel must not revive updating.
    if (!removalAttempt_ || stopped_) return;
    removalAttempt_ = false;
    if (controller_ && automaticChecksBeforeRemoval_) {
        controller_->setAutomaticallyChecksForUpdates(*automaticChecksBeforeRemoval_);
        controller_->resetUpdateCycle();
    }
    automaticChecksBeforeRemoval_.reset();
}

void Updates::stopForRemoval() {
    removalAttempt_ = true;
    stopped_ = true;
    if (controller_ && !controller_->sessionInProgress()) {
        controller_->setAutomaticallyChecksForUpdates(false);
        controller_->resetUpdateCycle();
    }
    automaticChecksBeforeRemoval_.reset();
    controller_.reset();
}

}  // namespace gw
