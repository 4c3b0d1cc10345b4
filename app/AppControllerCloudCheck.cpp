// Cloud Check from the hold window: whether it is offered, and carrying a check to the Cloud Check
// service and back. The service's client is not part of this build yet, so a check that passes the
// gates is answered as the client answers without a server: nothing is sent, and a link that cannot
// be reduced to a public registrable domain is local-only, every other one unavailable.
#include <QPointer>
#include <QTimer>

#include "app/AppController.h"
#include "engine/DissectedURL.h"
#include "engine/PublicSuffixList.h"
#include "engine/WebURL.h"
#include "stores/Localization.h"

namespace gw {

namespace {

// The client's local step: the public registrable domain under the ICANN rules of the lists in
// force, or nothing (not a web link, an address-only host, or a host that is itself a suffix).
bool reducesToPublicDomain(const std::string& linkText, const PublicSuffixList& psl) {
    const std::optional<WebURL> link = WebURL::parse(linkText);
    if (!link) return false;
    const DissectedURL dissected = DissectedURL::dissect(*link, psl);
    if (dissected.isIPHost) return false;
    return psl.registrableDomain(dissected.host, true).has_value();
}

}  // namespace

HoldCloudCheckAvailability AppController::holdCloudCheckAvailability() {
    const Settings& effective = settingsOverlay_->effective();
    if (!effective.networkDisclosureAccepted || settingsOverlay_->policy().disableCloudCheck ||
        !effective.suggestCloudCheck) {
        return HoldCloudCheckAvailability::hidden();
    }
    return HoldCloudCheckAvailability::available();
}

void AppController::submitCloudCheck(const std::string& linkText, bool recordInActivity,
                                     std::function<void(const CloudCheck::Answer&)> completion) {
    (void)recordInActivity;  // only a successful check is recorded, and none succeeds without the service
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
    const CloudCheck::CheckError error = reducesToPublicDomain(linkText, threatLists_.psl())
                                             ? CloudCheck::CheckError::unavailable()
                                             : CloudCheck::CheckError::localOnly();
    // Like the service's answer, this one arrives on a later turn of the main loop.
    QTimer::singleShot(0, this, [completion = std::move(completion), error] {
        if (completion) completion(CloudCheck::Answer::failure(error));
    });
}

void AppController::holdSubmitCloudCheck(const QUuid& holdID, const std::string& linkText,
                                         std::function<void(const CloudCheck::Answer&)> completion) {
    QPointer<AppController> weak(this);
    submitCloudCheck(linkText, false, [weak, holdID, completion = std::move(completion)](const CloudCheck::Answer& answer) {
        if (answer.result && weak && weak->activeHold_ && weak->activeHold_->id == holdID) {
            weak->activeHold_->cloudCheckSummary = cloudCheckSummary(*answer.result);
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
