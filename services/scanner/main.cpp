// glintwatch-scanner: visits one exact address in an isolated headless Chromium and seals what it
// saw. Links no Qt, GIO or D-Bus. Every failure is one plain line on standard error and a
// non-zero exit.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/ConfigurationFile.h"
#include "services/common/Database.h"
#include "services/common/KeyFile.h"
#include "services/common/ServiceLog.h"
#include "services/common/ShutdownSignal.h"
#include "services/scanner/Scanner.h"

namespace {

constexpr const char* usageText = R"(Usage: glintwatch-scanner [--config FILE]
       glintwatch-scanner [--config FILE] --print-pins
       glintwatch-scanner keys new <key file>

Serves Flight Check jobs: admission under a grant of the site, status, cancellation, the sealed
report and its artifacts, acknowledgement and deletion, and /healthz, as the configuration says.

  --config FILE   the configuration (default /etc/glintwatch/scanner.json)
  --print-pins    the versions and digests its reports carry, for the deployment file (JSON);
                  without --config, those of the default launch profile
  keys new        makes an Ed25519 report signing key: the private key goes to the file (mode
                  0600, which must not exist), the public key is printed
  --help          this text
)";

// Status 2 marks a mistaken command line, apart from the 1 that fail() gives.
int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

int fail(const std::string& message) {
    gw::services::ServiceLog::flush();  // the log's lines first: they come from a thread of their own
    std::fprintf(stderr, "glintwatch-scanner: %s\n", message.c_str());
    return 1;
}

int printPins(const gw::scanner::ScannerConfiguration& configuration) {
    const auto pins = gw::scanner::Scanner::pinsOf(configuration);
    if (!pins)
        return fail("the browser cannot be read");
    std::fputs(pins->json().c_str(), stdout);
    return 0;
}

int newKey(const char* path) {
    const auto key = gw::FlightCheckCrypto::Ed25519PrivateKey::generate();
    // An absent key makes the PEM absent too, so the one test below covers both failures and key
    // can be dereferenced after it.
    const auto pem = key ? key->pem() : std::nullopt;
    if (!pem)
        throw std::runtime_error("no key could be made");
    // The file comes first: when the write throws, no public key has been printed for a private
    // key that was not kept.
    gw::services::KeyFile::write(path, pem->view());
    std::printf("{\"report_public_key\": \"%s\"}\n", gw::FlightCheckBase64URL::encode(key->publicKey()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        // Only exactly three arguments match, so argv[3] is the key file; "keys new" without one
        // falls to the loop and ends in usage().
        if (arguments.size() == 3 && arguments[0] == "keys" && arguments[1] == "new")
            return newKey(argv[3]);
        std::string configPath = "/etc/glintwatch/scanner.json";
        bool configGiven = false, pins = false;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == "--help" || arguments[i] == "-h") {
                std::fputs(usageText, stdout);
                return 0;
            }
            // A --config without a file after it ends in usage(); of several, the last one counts.
            if (arguments[i] == "--config" && i + 1 < arguments.size()) {
                configPath = arguments[++i];
                configGiven = true;
            } else if (arguments[i] == "--print-pins") {
                pins = true;
            } else {
                return usage();
            }
        }
        // The default file is not read here, so the pins can be printed where no configuration
        // exists.
        if (pins && !configGiven)
            return printPins(gw::scanner::ScannerConfiguration{});
        const auto configuration = gw::scanner::ScannerConfiguration::read(gw::services::ConfigurationFile::load(configPath));
        if (pins)
            return printPins(configuration);

        // The signals are blocked before the scanner starts a thread; one that comes while it is
        // still being built stops it as soon as it serves.
        struct Stopping {
            std::mutex mutex;
            gw::scanner::Scanner* scanner = nullptr;
            bool asked = false;
        };
        // Shared with the handler, which keeps its own reference, so a signal that arrives after
        // this block has been left still finds the mutex and the flag.
        const auto stopping = std::make_shared<Stopping>();
        gw::services::ShutdownSignal::install([stopping] {
            std::lock_guard lock(stopping->mutex);
            stopping->asked = true;
            if (stopping->scanner)
                stopping->scanner->stop();
        }, gw::services::ShutdownSignal::scannerBound);
        // While this is built or started the pointer is still null, so a signal only sets asked
        // and does not touch a scanner that is not ready.
        gw::scanner::Scanner scanner(configuration);
        scanner.start();
        {
            std::lock_guard lock(stopping->mutex);
            // The test and the hand-over share one lock with the handler: a signal before it has
            // set asked and is acted on here, a later one finds the pointer, so none is lost in
            // between.
            if (stopping->asked)
                scanner.stop();
            stopping->scanner = &scanner;
        }
        scanner.wait();
        {
            std::lock_guard lock(stopping->mutex);
            // Cleared before the scanner is destroyed at the end of the block. The handler calls
            // stop() with the mutex held, so this also waits for such a call under way.
            stopping->scanner = nullptr;
        }
        // After a signal this is a repeated call, so stop() must bear being called twice.
        scanner.stop();
        gw::services::ServiceLog::line("stopped");
        return 0;
    } catch (const gw::services::ConfigurationError& error) {
        return fail(error.what());
    } catch (const gw::services::DatabaseError& error) {
        return fail(error.what());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
