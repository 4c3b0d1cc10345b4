// What the in-process tests of HttpService share: a service over TLS with a CA made for the test,
// its log lines gathered, and a gate that holds handlers until the test opens it.
#pragma once

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/TestCertificateAuthority.h"

namespace gw::services {
namespace {

// Gives tests a TLS service's settings, a client that trusts the test's own CA, and the log lines
// written while a test runs. tlsSettings() writes certificate, key and CA into folder_; client()
// then connects to the port of a service built from them. The log sink appends to lines_ under
// mutex_, and lines() copies them out under the same lock. Gate, used from a handler, parks
// requests until open(), so a test can act while they are in flight.
class ServicesHttpService : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceLog::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // The sink captures this, so it is replaced before the fixture's members are destroyed.
    void TearDown() override { ServiceLog::setSink({}); }

    HttpService::Settings tlsSettings() {
        const auto issued = authority_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
        HttpService::Settings settings;
        settings.tls = HttpService::TLS{folder_.write("cert.pem", issued.certificatePEM),
                                        folder_.write("key.pem", issued.privateKeyPEM, 0600)};
        folder_.write("ca.pem", authority_.certificatePEM(), 0644);
        settings.workers = 4;
        return settings;
    }
    std::unique_ptr<httplib::SSLClient> client(const HttpService& service) {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", service.port());
        // Written again here, so the client does not depend on tlsSettings() having run first.
        client->set_ca_cert_path(folder_.write("ca.pem", authority_.certificatePEM()).c_str());
        client->enable_server_certificate_verification(true);
        return client;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Only names the path: the file exists once tlsSettings() or client() has run.
    std::filesystem::path caFile() const { return folder_.path() / "ca.pem"; }
    // Waits (bounded) until the service closes the connection, watching it rather than sleeping;
    // `meanwhile` runs each time `pace` passes without the close.
    static bool closedWhile(test::RawConnection& connection, std::chrono::milliseconds pace,
                            const std::function<void()>& meanwhile,
                            std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            // POLLIN is not asked for, so unread data alone does not end the wait.
            pollfd watched{connection.fd(), POLLRDHUP, static_cast<short>(0)};
            if (::poll(&watched, 1, static_cast<int>(pace.count())) > 0 || connection.closedByService())
                return true;
            // With a pace of 500 ms and the default limit, this runs at most about 40 times. The
            // limit is checked only between passes, so a slow callback can overrun it.
            meanwhile();
        }
        return false;
    }

    test::TemporaryFolder folder_;
    test::TestCertificateAuthority authority_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class Gate {
public:
    HttpAnswer pass(const HttpRequest& request) {
        std::unique_lock lock(mutex_);
        callers_.push_back(request.caller);
        // Counted after the caller is recorded, under one lock: a test that sees waiting at 2
        // finds at least two entries in callers(). It is never lowered, so it counts arrivals,
        // including those after the gate opened.
        ++waiting;
        // Waiting releases the mutex so that other handlers can enter. The predicate lets a
        // request that comes after open() straight through.
        changed_.wait(lock, [&] { return open_; });
        return HttpAnswer::json(200, "{}");
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    std::vector<std::string> callers() {
        std::lock_guard lock(mutex_);
        return callers_;
    }
    std::atomic<int> waiting{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::string> callers_;
};

}  // namespace
}  // namespace gw::services
