// A hold host for the window's size tests: both investigations offered, and a Cloud Check answered
// at once with a young domain and three notes, the tallest answer the window shows.
#pragma once

#include <functional>
#include <string>

#include "app/windows/HoldHost.h"

namespace gw::test {

class CloudCheckHoldHost final : public HoldHost {
public:
    void finishHold(const QUuid&, Activity::Outcome, bool) override {}
    void holdDidTrustDomain(const QUuid&) override {}
    HoldCloudCheckAvailability holdCloudCheckAvailability() override { return HoldCloudCheckAvailability::available(); }
    HoldFlightCheckAvailability holdFlightCheckAvailability() override {
        return HoldFlightCheckAvailability::available();
    }
    void holdSubmitCloudCheck(const QUuid&, const std::string&,
                              std::function<void(const CloudCheck::Answer&)> completion) override {
        CloudCheck::Result result;
        result.registrableDomain = "secure-paypal-login.com";
        result.domainAgeDays = 3;
        result.notes = {
            "The destination\u2019s domain was registered very recently (3 days ago) \u2014 brand-new domains are "
            "common in scams.",
            "Cloud Check used public registration data for this domain. The full link stayed on your computer and "
            "was not opened by our server.",
            "The domain\u2019s registrar is often used for short-lived sites.",
        };
        completion(CloudCheck::Answer::success(result));
    }
};

}  // namespace gw::test
