// Cloud Check from the hold window and the Cloud Check pane: whether it is offered, and carrying a
// check through its gates to the client and back to the main thread, where a pane check is
// recorded in the history, a hold check leaves its summary on the same hold, and the end of a
// check may be announced. Nothing here writes a log line.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "app/controller/AppController.h"
#include "engine/URLPrivacy.h"
#include "stores/Localization.h"

namespace gw {

HoldCloudCheckAvailability AppController::holdCloudCheckAvailability() {
    const Settings& effective = settingsOverlay_->effective();
    if (!effective.networkDisclosureAccepted || settingsOverlay_->policy().disableCloudCheck ||
        !effective.suggestCloudCheck) {
        return HoldCloudCheckAvailability::hidden();
    }
    // Without a server no check could be answered: the button is not offered at all.
    if (!cloudCheck_ || !cloudCheck_->hasServer()) return HoldCloudCheckAvailability::hidden();
    return HoldCloudCheckAvailability::available();
}

CloudCheckPaneAvailability AppController::cloudCheckAvailability() const {
    if (settingsOverlay_->policy().disableCloudCheck) return CloudCheckPaneAvailability::disabledByPolicy;
    if (!settingsOverlay_->effective().networkDisclosureAccepted) return CloudCheckPaneAvailability::needsSetup;
    if (!cloudCheck_ || !cloudCheck_->hasServer()) return CloudCheckPaneAvailability::noServer;
    return CloudCheckPaneAvailability::available;
}

void AppController::submitCloudCheck(const std::string& linkText, bool recordInActivity,
                                     std::function<void(const CloudCheck::Answer&)> completion,
                                     std::function<bool()> stillWanted) {
    // 1.-2. The gates answer at once, before returning; the disclosure is asked first.
    if (!settingsOverlay_->effective().networkDisclosureAccepted) {
        if (completion) {
            completion(CloudCheck::Answer::failure(CloudCheck::CheckError::refused(
                T("Finish setup and accept the network disclosure before using this online service."))));
        }
        return;
    }
    if (settingsOverlay_->policy().disableCloudCheck) {
        if (completion) {
            completion(CloudCheck::Answer::failure(
                CloudCheck::CheckError::refused(T("Cloud Check is disabled by your organization."))));
        }
        return;
    }

    // 3. The check runs on the client's workers with the suffix list in force now; its answer
    // comes back on the main thread through the application object, which outlives the
    // controller, so that the completion runs exactly once even when the controller is gone.
    QPointer<AppController> weak(this);
    auto finish = [weak, linkText, recordInActivity, completion = std::move(completion),
                   stillWanted = std::move(stillWanted)](const CloudCheck::Answer& answer) {
        // An answer the asker stopped waiting for is ignored: no history row, no announcement.
        const bool wanted = !stillWanted || stillWanted();
        if (answer.result && weak && wanted) weak->didFinishCloudCheck(linkText, *answer.result, recordInActivity);
        if (completion) completion(answer);
    };
    if (!cloudCheck_) {
        QTimer::singleShot(0, QCoreApplication::instance(), [finish = std::move(finish)] {
            finish(CloudCheck::Answer::failure(CloudCheck::CheckError::unavailable()));
        });
        return;
    }
    cloudCheck_->checkInBackground(linkText, threatLists_.psl(),
                                   [finish = std::move(finish)](CloudCheck::Answer answer) mutable {
                                       QCoreApplication* application = QCoreApplication::instance();
                                       if (application == nullptr) return;
                                       QMetaObject::invokeMethod(
                                           application,
                                           [finish = std::move(finish), answer = std::move(answer)] { finish(answer); },
                                           Qt::QueuedConnection);
                                   });
}

void AppController::didFinishCloudCheck(const std::string& linkText, const CloudCheck::Result& result,
                                        bool recordInActivity) {
    // 4. A pane check: one redacted history entry (ignored while history is off), then the panel
    // and the main window's footer and pane.
    if (recordInActivity) {
        Activity::Entry entry;
        entry.id = QUuid::createUuid();
        entry.date = environment_.now ? environment_.now() : Activity::systemNow();
        entry.urlString = URLPrivacy::redactedForStorage(linkText);
        entry.registrableDomain = URLPrivacy::publicRegistrableDomain(linkText);
        entry.outcome = Activity::Outcome::cloudChecked;
        entry.cloudCheckSummary = cloudCheckSummary(result);
        activity_->record(entry);
        refreshAfterStateChange();
    }
    // 5. The announcement, when asked for and the application is not in front. Posting asks for a
    // notification service first.
    if (settingsOverlay_->effective().notifyCloudCheckDone && !environment_.shell->isActiveWithKeyWindow()) {
        postNotification(T("Cloud Check finished"), TF("Domain intelligence is ready for %@.", result.registrableDomain));
    }
}

void AppController::holdSubmitCloudCheck(const QUuid& holdID, const std::string& linkText,
                                         std::function<void(const CloudCheck::Answer&)> completion) {
    QPointer<AppController> weak(this);
    // The check belongs to the hold, on show or waiting: one put in front of it (the demonstration)
    // sends it back to wait, and the answer its allowance was spent on comes back with it.
    if (Hold* hold = holds_.find(holdID)) hold->cloudCheckRunning = true;
    submitCloudCheck(linkText, false, [weak, holdID, completion = std::move(completion)](const CloudCheck::Answer& answer) {
        // Only the same hold, still held, keeps the summary.
        if (weak) {
            if (Hold* hold = weak->holds_.find(holdID)) {
                hold->cloudCheckRunning = false;
                if (answer.result) {
                    hold->cloudCheckSummary = cloudCheckSummary(*answer.result);
                    hold->cloudCheckResult = *answer.result;
                }
            }
        }
        if (completion) completion(answer);
    });
}

std::string AppController::cloudCheckSummary(const CloudCheck::Result& result) {
    std::string summary;
    if (!result.domainAgeDays) {
        summary = T("Cloud Check: no registration age is on record for this domain.");
    } else if (*result.domainAgeDays == 0) {
        summary = T("Cloud Check: this domain was registered today.");
    } else {
        summary = TP("Cloud Check: this domain was registered %d days ago.", *result.domainAgeDays);
    }
    for (const std::string& note : result.notes) {
        summary.push_back(' ');
        summary.append(note);
    }
    return summary;
}

}  // namespace gw
