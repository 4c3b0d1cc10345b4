// The threat-data bundle the site publishes under "threat-data/" and checks Cloud Check domains
// against. The configured path is a link that the operator swaps to a new bundle folder made by
// gw-threatdata (publishing is one rename of a link, so no moment shows half a bundle). The site
// follows the link, verifies the folder it names with the same key as the app, and serves every
// file from that verified copy in memory: a reader gets the files of one bundle, whole.
//
// A folder that does not verify is not published; the previous bundle stays in service and one
// log line says so.
//
// Every Cloud Check asks for the bundle, so asking takes no lock: each thread keeps its own
// reference to the bundle in service and takes a new one only after another was published (a
// counter says so), and the one thread that looks at the link again (once per recheck) does so
// while the others go on with the bundle they have.
//
// Verifying a bundle reads and checks every file of it, which a connection's lane must never
// wait for: the lanes only glance at the link (swapPending(), which resolves it and verifies
// nothing) and hand a request that finds a new folder named to the pool for work that waits,
// where current() verifies it. file() and isListed() read the bundle in service as it is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "threatdata/ThreatData.h"

namespace gw::services::site {

class ThreatDataShelf {
public:
    // The link is looked at again at most once per `recheck`.
    ThreatDataShelf(std::filesystem::path bundle, std::string publicKeyBase64,
                    std::chrono::milliseconds recheck = std::chrono::seconds(1));

    struct Published {
        std::filesystem::path folder;  // the folder the link named when it was read
        std::string signatureFile;     // "manifest.json.sig" exactly as written
        ThreatData::VerifiedBundle bundle;
    };
    // The bundle in service (following a swapped link first and verifying the folder it names,
    // never on a lane), or none before any verified.
    std::shared_ptr<const Published> current();
    // On a lane: whether the link names a folder that is neither in service nor refused, so that
    // the request should go where current() may verify it. Resolves the link at most once per
    // recheck; reads no bundle file.
    bool swapPending();

    // The bytes of one published file ("manifest.json", "manifest.json.sig" or a list) of the
    // bundle in service, or none: the bundle's own copy, shared by every reader and kept while any
    // holds it.
    std::shared_ptr<const std::string> file(std::string_view name);
    bool isListed(std::string_view registrableDomain);

private:
    // The bundle in service as this thread holds it; after looking at the link when that is due
    // (or a swap is pending) when `look` is true.
    const std::shared_ptr<const Published>& seen(bool mayLook);
    // With lookMutex_ held: follows the link and publishes a new verified bundle.
    void look(std::chrono::steady_clock::time_point now);

    std::filesystem::path bundle_;
    std::string publicKey_;
    std::chrono::milliseconds recheck_;
    const std::uint64_t serial_;  // tells this shelf from others in the threads' references
    std::mutex lookMutex_;        // one look at the link at a time
    std::atomic<std::chrono::steady_clock::rep> lastLook_{0};
    std::atomic<std::chrono::steady_clock::rep> lastGlance_{0};
    std::atomic<bool> swapPending_{false};  // a lane saw a new folder named; cleared by look()
    std::mutex publishedMutex_;             // published_ and refusedFolder_
    std::filesystem::path refusedFolder_;  // the last folder that did not verify, not tried again
    std::shared_ptr<const Published> published_;
    std::atomic<std::uint64_t> generation_{0};  // bundles published so far
};

}  // namespace gw::services::site
