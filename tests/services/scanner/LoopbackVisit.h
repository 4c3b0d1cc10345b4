// One visit of the browser cell to pages served on loopback, as the visit tests make it: a work
// folder of its own (removed afterwards), the test authority's key trusted, loopback targets
// allowed and every name looked up on loopback only (where it fails).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "services/scanner/VisitRunner.h"
#include "tests/services/scanner/TestPages.h"

namespace gw::test {

struct LoopbackVisit {
    std::filesystem::path work;
    scanner::VisitSettings settings;
    std::atomic<bool> cancel{false};

    // `name` names the work folder ("/tmp/gw-scanner-<name>-XXXXXX").
    LoopbackVisit(const TestCertificateAuthority& authority, const std::string& name,
                  std::chrono::seconds visitTimeout = std::chrono::seconds(100)) {
        std::string folder = "/tmp/gw-scanner-" + name + "-XXXXXX";
        work = mkdtemp(folder.data());
        settings.browser.workFolder = work / "visits";
        settings.browser.testTrustedKeySHA256 = publicKeySHA256(authority.certificatePEM());
        settings.browser.visitTimeout = visitTimeout;  // not reached on a busy machine
        settings.allowLoopbackTargets = true;
        settings.dnsServers = {"127.0.0.1:1"};  // names are looked up on loopback only, and fail
    }
    ~LoopbackVisit() { std::filesystem::remove_all(work); }

    scanner::VisitOutcome visit(const std::string& url) {
        return scanner::runVisit(url, settings, cancel, [] { return std::chrono::system_clock::now(); });
    }
};

// What judge(i) says of every i below count, judged two at a time (each judge makes a visit of its
// own, in a browser of its own): "" where all was as it should be.
inline std::vector<std::string> judgedTwoAtATime(std::size_t count, const std::function<std::string(std::size_t)>& judge) {
    std::vector<std::string> said(count);
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            said[i] = judge(i);
    };
    std::vector<std::future<void>> workers;
    for (int i = 0; i < 2; ++i)
        workers.push_back(std::async(std::launch::async, worker));
    for (auto& each : workers)
        each.wait();
    return said;
}

// Whether the visit's report holds a finding of that code.
inline bool hasFinding(const FlightCheck::Report& report, const std::string& code) {
    return std::any_of(report.findings.begin(), report.findings.end(),
                       [&](const FlightCheck::Finding& f) { return f.code == code; });
}

// The report's finding codes, for a failure's message.
inline std::string findingsOf(const FlightCheck::Report& report) {
    std::string out = "findings:";
    for (const FlightCheck::Finding& finding : report.findings)
        out += " " + finding.code;
    return out;
}

}  // namespace gw::test
