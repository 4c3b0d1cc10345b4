// Shared pieces of the threat-data updater tests: bundles as a server offers them (manifest,
// signature file, list files), a scripted fetcher that records what it is asked for and bounds
// bodies as the network session does, and an updater over the fixture's folders.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stores/SecureNetwork.h"
#include "stores/ServerEndpoint.h"
#include "tests/threatdata/ThreatDataFixture.h"
#include "threatdata/ThreatDataUpdater.h"

namespace gw::testing {

using Outcome = ThreatDataUpdater::Outcome;

inline const char* kindName(Outcome::Kind kind) {
    switch (kind) {
    case Outcome::Kind::installed: return "installed";
    case Outcome::Kind::notModified: return "notModified";
    case Outcome::Kind::ineligible: return "ineligible";
    case Outcome::Kind::unavailable: return "unavailable";
    case Outcome::Kind::refused: return "refused";
    }
    return "?";
}

// The files a server offers for one bundle, by name ("manifest.json", "manifest.json.sig" and
// the four list files).
using ServedFiles = std::map<std::string, std::string>;

// Answers the updater's fetches from a map of files, as the hardened session would: a body longer
// than the limit is responseTooLarge, a missing file is a bad response. Records every request.
class FakeServer {
public:
    struct Request {
        std::string name;
        std::size_t limit = 0;
    };
    static constexpr const char* base = "https://glintwatch.example";

    void serve(ServedFiles files) {
        std::lock_guard lock(mutex_);
        files_ = std::move(files);
    }
    void set(const std::string& name, std::string body) {
        std::lock_guard lock(mutex_);
        files_[name] = std::move(body);
    }
    void fail(const std::string& name, Error error) {
        std::lock_guard lock(mutex_);
        failures_[name] = std::move(error);
    }
    void clearFailures() {
        std::lock_guard lock(mutex_);
        failures_.clear();
    }
    // Runs (on the worker) when a file is asked for, before it is answered.
    void onRequest(std::function<void(const std::string& name)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> requestedNames() const {
        std::vector<std::string> names;
        for (const auto& request : requests()) names.push_back(request.name);
        return names;
    }
    void clearRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    ThreatDataUpdater::Fetcher fetcher() {
        return [this](const std::string& url, std::size_t limit) { return answer(url, limit); };
    }

    static std::optional<ServerEndpoint> endpoint() {
        return ServerEndpoint::resolve({}, std::string_view(base), false, base);
    }

private:
    ThreatDataUpdater::Fetched answer(const std::string& url, std::size_t limit) {
        const std::string prefix = std::string(base) + "/threat-data/";
        EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
        const std::string name = url.substr(std::min(prefix.size(), url.size()));
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({name, limit});
            hook = hook_;
        }
        if (hook) hook(name);
        std::lock_guard lock(mutex_);
        if (const auto failure = failures_.find(name); failure != failures_.end()) return {failure->second, {}};
        const auto file = files_.find(name);
        if (file == files_.end()) return {URLError::make(URLError::badServerResponse), {}};
        if (file->second.size() > limit) return {SecureNetworkError::responseTooLarge(), {}};
        return {std::nullopt, file->second};
    }

    mutable std::mutex mutex_;
    ServedFiles files_;
    std::map<std::string, Error> failures_;
    std::function<void(const std::string&)> hook_;
    std::vector<Request> requests_;
};

class UpdaterFixture : public ThreatDataFixture {
protected:
    using Clock = ThreatDataUpdater::Clock;

    // The files a server offers for a bundle of the version, signed with the fixture's key.
    ServedFiles servedBundle(std::uint64_t version, std::optional<std::chrono::sys_seconds> date = std::nullopt,
                             std::optional<ThreatData::DataFiles> files = std::nullopt) {
        const auto data = files ? *files : listFiles(version);
        ServedFiles served(data.begin(), data.end());
        served["manifest.json"] = manifestFor(version, date ? *date : dateOfVersion(version), data);
        served["manifest.json.sig"] = signatureFile(served["manifest.json"]);
        return served;
    }
    std::string signatureFile(const std::string& manifest) { return Base64::encode(*key->sign(manifest)) + "\n"; }

    // A time at which bundles of versions 1 to 100 are fresh.
    static Clock::time_point freshNow() { return dateOfVersion(100); }

    // The four list files of the installed bundle.
    ThreatData::DataFiles installedFiles() const {
        ThreatData::DataFiles files;
        for (const auto& name : ThreatData::dataFileNames()) files[name] = readFile(installed / name);
        return files;
    }

    // Every file of the installed bundle, to compare before and after an attempt.
    std::map<std::string, std::string> installedSnapshot() const {
        std::map<std::string, std::string> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(installed, error)) {
            files[entry.path().filename().string()] = readFile(entry.path());
        }
        return files;
    }

    bool hasLogLine(const std::string& line) {
        for (const auto& written : logLines()) {
            if (written == line) return true;
        }
        return false;
    }
};

}  // namespace gw::testing
