// Link ingress: the bounds of one open-URLs event, the start-up queue and the refused-links alert.
#include <QPointer>
#include <QTimer>

#include <limits>

#include "app/controller/AppController.h"
#include "stores/Localization.h"
#include "stores/Log.h"

namespace gw {

void AppController::openURLs(const OpenURLsEvent& event) {
    // The event being delivered names the sender and carries the activation token the browser gets.
    Interception::DeliveringEvent delivering(event);
    std::optional<LinkSource> source;
    if (environment_.currentSourceApplication) {
        if (auto sender = environment_.currentSourceApplication()) source = LinkSource{sender->name, sender->desktopID};
    }

    std::uint64_t aboveCap = event.leftOutCount;
    if (event.urls.size() > maxLinksPerEvent) aboveCap += event.urls.size() - maxLinksPerEvent;
    const std::size_t considered = std::min(event.urls.size(), maxLinksPerEvent);

    std::int64_t malformed = 0;
    std::int64_t coldStartRefused = 0;
    QPointer<AppController> weak(this);
    for (std::size_t index = 0; index < considered; ++index) {
        std::optional<WebURL> link = WebURL::parse(event.urls[index]);
        if (!link) {
            ++malformed;
            continue;
        }
        if (launched_) {
            handleClickedURL(std::move(*link), source);
            if (!weak) return;
        } else if (!pendingURLs_.append(PendingLink{std::move(*link), source})) {
            ++coldStartRefused;
        }
    }

    if (aboveCap > 0) {
        const std::int64_t refused = aboveCap > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                         ? std::numeric_limits<std::int64_t>::max()
                                         : static_cast<std::int64_t>(aboveCap);
        // An event of a count alone is a later start's notice of links this instance refused as busy.
        Log::info(event.urls.empty() ? "ingress: " + std::to_string(refused) + " URL(s) refused as busy were not opened"
                                     : "ingress: refused " + std::to_string(refused) + " URL(s) above the per-event cap");
        accountForRefusedLinks(refused);
    }
    if (malformed > 0) {
        Log::info("ingress: refused " + std::to_string(malformed) + " non-web, malformed or oversized URL(s)");
    }
    if (coldStartRefused > 0) {
        Log::info("ingress: refused " + std::to_string(coldStartRefused) + " URL(s) above the cold-start queue cap");
        accountForRefusedLinks(coldStartRefused);
    }
}

void AppController::accountForRefusedLinks(std::int64_t count) {
    ingressRefusals_.add(count);
    if (ingressRefusals_.count == 0) return;
    if (ingressRefusalAlert_) {
        ingressRefusalAlert_->setMessage(TP("%d links were not opened", ingressRefusals_.count));
        return;
    }
    scheduleIngressRefusalPresentationIfNeeded();
}

void AppController::scheduleIngressRefusalPresentationIfNeeded() {
    if (!ingressRecoveryReady_ || ingressRefusals_.count < 1 || ingressRefusalAlert_ ||
        ingressRefusalPresentationScheduled_) {
        return;
    }
    ingressRefusalPresentationScheduled_ = true;
    QPointer<AppController> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (weak) weak->presentIngressRefusalAlert();
    });
}

void AppController::presentIngressRefusalAlert() {
    ingressRefusalPresentationScheduled_ = false;
    if (ingressRefusals_.count < 1 || ingressRefusalAlert_ || !environment_.alerts) return;
    AlertContent content;
    content.style = AlertContent::Style::warning;
    content.message = TP("%d links were not opened", ingressRefusals_.count);
    content.informativeText =
        T("Glintwatch received more links than it could safely process at once. It did not open, save, or send "
          "those links anywhere. Finish any links already held for review, then try the affected links again a "
          "few at a time.");
    content.buttons = {T("OK")};
    QPointer<AppController> weak(this);
    // The alert counts as shown from here on, so refusals arriving meanwhile update it.
    ingressRefusalAlert_ = environment_.alerts->present(content, [weak](int) {
        if (!weak) return;
        weak->ingressRefusals_.count = 0;
        weak->ingressRefusalAlert_.reset();
        weak->updateActivationPolicy();
    });
    if (!ingressRefusalAlert_) return;  // dismissed at once
    updateActivationPolicy();
    environment_.shell->activate();
}

}  // namespace gw
