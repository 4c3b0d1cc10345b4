// Link ingress: the bounds of one open-URLs event and the start-up queue. Refused links are counted
// and reported by IngressRefusals.
#include <QPointer>

#include <limits>

#include "app/controller/AppController.h"
#include "stores/Log.h"

namespace gw {

void AppController::openURLs(const OpenURLsEvent& event) {
    // The event being delivered names the sender and carries the activation token the browser gets.
    Interception::DeliveringEvent delivering(event);
    idleTrim_.activity();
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
    ingressRefusals_->add(count);
}

}  // namespace gw
