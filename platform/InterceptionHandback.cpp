// Handing the browser role back before removal: make the chosen browser the handler of both web
// schemes, then read the live handlers until both are seen pointing at it.
#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/BoolContinuationGate.h"
#include "platform/Interception.h"
#include "stores/Log.h"

namespace gw {

namespace {

using Location = BrowserRoleOperations::Location;

// Fills the fields a caller left empty from the live set.
BrowserRoleOperations completed(std::optional<BrowserRoleOperations> given) {
    if (!given) return BrowserRoleOperations::live();
    BrowserRoleOperations operations = std::move(*given);
    if (!operations.applicationURL || !operations.handlerURL || !operations.setDefault || !operations.pause) {
        BrowserRoleOperations live = BrowserRoleOperations::live();
        if (!operations.applicationURL) operations.applicationURL = std::move(live.applicationURL);
        if (!operations.handlerURL) operations.handlerURL = std::move(live.handlerURL);
        if (!operations.setDefault) operations.setDefault = std::move(live.setDefault);
        if (!operations.pause) operations.pause = std::move(live.pause);
    }
    return operations;
}

struct Handback : std::enable_shared_from_this<Handback> {
    BrowserRoleOperations operations;
    std::optional<std::string> to;
    std::chrono::milliseconds setterTimeout{};
    int verificationAttempts = 1;
    std::chrono::milliseconds verificationDelay{};
    std::function<void(bool)> completion;

    Location target;
    bool settersSucceeded = true;
    int attempt = 0;

    bool isOwn(const std::optional<Location>& location) const {
        return location && *location == operations.ownApplicationURL;
    }

    void answer(bool value) {
        auto done = std::exchange(completion, nullptr);
        if (!done) return;
        // The answer never arrives before restoreDefaultBrowser has returned.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [done = std::move(done), value] { done(value); }, Qt::QueuedConnection);
        } else {
            done(value);
        }
    }

    void start(const std::function<void(const Location&, const std::string&, std::function<void(bool)>)>& setWithTimeout) {
        const auto http = operations.handlerURL("http");
        const auto https = operations.handlerURL("https");
        if (!isOwn(http) && !isOwn(https)) {
            if (!http || !https) {
                Log::info("default-browser: could not verify current HTTP/HTTPS handlers");
                answer(false);
            } else {
                Log::info("default-browser: handback not needed; Glintwatch owns no web role");
                answer(true);
            }
            return;
        }

        std::optional<Location> found;
        const bool namesOther = to && !to->empty() && !(operations.ownBundleID && *to == *operations.ownBundleID);
        if (namesOther) found = operations.applicationURL(*to);
        if (!found || isOwn(found)) {
            Log::info("default-browser: stored handback target is unavailable");
            answer(false);
            return;
        }
        target = *found;

        // Both setters always run, the second even when the first failed.
        auto self = shared_from_this();
        setWithTimeout(target, "http", [self, setWithTimeout](bool httpSet) {
            self->settersSucceeded = httpSet;
            setWithTimeout(self->target, "https", [self](bool httpsSet) {
                self->settersSucceeded = self->settersSucceeded && httpsSet;
                self->verify();
            });
        });
    }

    void verify() {
        ++attempt;
        const auto http = operations.handlerURL("http");
        const auto https = operations.handlerURL("https");
        if (http && https && *http == target && *https == target) {
            Log::info("default-browser: verified HTTP and HTTPS handback");
            answer(true);
            return;
        }
        if (attempt < verificationAttempts) {
            auto self = shared_from_this();
            operations.pause(verificationDelay, [self] { self->verify(); });
            return;
        }
        Log::info(settersSucceeded ? "default-browser: handback setters completed but live verification failed"
                                   : "default-browser: handback timed out or failed and live verification failed");
        answer(false);
    }
};

}  // namespace

void Interception::setDefaultWithTimeout(const BrowserRoleOperations::Location& applicationURL,
                                         const std::string& scheme, std::chrono::milliseconds timeout,
                                         const BrowserRoleOperations& operations,
                                         std::function<void(bool)> completion) {
    auto gate = std::make_shared<BoolContinuationGate>(std::move(completion));
    // The pause is not cancelled when the setter answers first: its late finish is ignored, and so
    // is a setter answer that comes after the time-out.
    auto pause = operations.pause;
    operations.setDefault(applicationURL, scheme, [gate](bool succeeded) { gate->finish(succeeded); });
    pause(timeout, [gate] { gate->finish(false); });
}

void Interception::restoreDefaultBrowser(const std::optional<std::string>& to, std::chrono::milliseconds setterTimeout,
                                         int verificationAttempts, std::chrono::milliseconds verificationDelay,
                                         std::optional<BrowserRoleOperations> operations,
                                         std::function<void(bool)> completion) {
    auto handback = std::make_shared<Handback>();
    handback->operations = completed(std::move(operations));
    handback->to = to;
    handback->setterTimeout = setterTimeout;
    handback->verificationAttempts = std::max(verificationAttempts, 1);
    handback->verificationDelay = verificationDelay;
    handback->completion = std::move(completion);

    std::weak_ptr<Handback> weak = handback;
    handback->start([weak](const Location& application, const std::string& scheme, std::function<void(bool)> then) {
        auto self = weak.lock();
        if (!self) return;
        setDefaultWithTimeout(application, scheme, self->setterTimeout, self->operations, std::move(then));
    });
}

}  // namespace gw
