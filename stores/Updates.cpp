#include "stores/Updates.h"

#include "platform/AppPaths.h"
#include "platform/CheckOnlyUpdater.h"
#include "stores/AppInstallLocation.h"
#include "stores/Log.h"

namespace gw {

Updates::Updates(UpdateReportHandler onReport)
    : Updates(
          [onReport = std::move(onReport)]() -> std::unique_ptr<UpdaterController> {
              return CheckOnlyUpdater::make(CheckOnlyUpdater::Configuration::fromBuild(), onReport);
          },
          [] { return canUpdateFrom(AppInstallLocation::runningExecutable(), AppPaths::home()); }) {}

Updates::Updates(ControllerFactory factory, LocationCheck locationCheck)
    : factory_(std::move(factory)), locationCheck_(std::move(locationCheck)) {}

Updates::~Updates() = default;

bool Updates::canUpdateFrom(const std::filesystem::path& executable, const std::filesystem::path& homeDirectory) {
    if (!AppInstallLocation::isEligible(executable, homeDirectory)) return false;
    if (AppInstallLocation::isOnReadOnlyVolume(executable)) return false;
    return AppInstallLocation::isWritable(executable);
}

void Updates::start() {
    if (removalAttempt_ || controller_) return;
    if (!locationCheck_ || !locationCheck_()) {
        Log::info("updates disabled: app is not in an eligible installed location");
        return;
    }
    controller_ = factory_ ? factory_() : nullptr;
    if (!controller_) {
        Log::info("updates disabled: no signed update feed is configured");
        return;
    }
    Log::info("updater started with the bundled feed");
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
