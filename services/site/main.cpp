// glintwatch-site: the application's server (Cloud Check, Flight Check grants, problem reports,
// the signed threat data) and its operator commands. No Qt: OpenSSL, libcurl, SQLite and
// Boost.Beast. Every failure is one plain line on standard error and a non-zero exit.
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/ServiceLog.h"
#include "services/common/ShutdownSignal.h"
#include "services/site/Site.h"

namespace {

using namespace gw::services;
using namespace gw::services::site;

constexpr const char* usage = R"(Usage: glintwatch-site [--config FILE]
       glintwatch-site [--config FILE] reports list
       glintwatch-site [--config FILE] reports show ID
       glintwatch-site [--config FILE] reports delete ID
       glintwatch-site keys new --out FILE [--id KEY-ID]

Serves Cloud Check, Flight Check availability, grants and reconciliation, problem reports, the
signed threat data, the product page and /healthz, as the configuration says.

  --config FILE   the configuration (default /etc/glintwatch/site.json)
  reports ...     the problem reports in the store: list them, show one, delete one
  keys new        makes an Ed25519 grant key: the private key goes to FILE (mode 0600, which
                  must not exist), the public key is printed in the deployment file's form
  --help          this text
)";

int fail(const std::string& message) {
    ServiceLog::flush();  // the log's lines first: they come from a thread of their own
    std::cerr << "glintwatch-site: " << message << "\n";
    return 1;
}

// Names the key after the current UTC month: in March 2031 the ID is site-grant-2031-03, 18
// characters in a buffer of 32. Two keys made in the same month get the same ID unless --id sets
// another.
std::string defaultKeyID() {
    char text[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "site-grant-%Y-%m", &utc);
    return text;
}

// The arguments are those after "keys new". An option that comes last without a value fails the i
// + 1 test and ends as an unknown argument; of a repeated option the last value counts.
int keysNew(const std::vector<std::string>& arguments) {
    std::string out, id = defaultKeyID();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--out" && i + 1 < arguments.size()) {
            out = arguments[++i];
        } else if (arguments[i] == "--id" && i + 1 < arguments.size()) {
            id = arguments[++i];
        } else {
            return fail("unknown argument for keys new (see --help)");
        }
    }
    if (out.empty()) return fail("keys new needs --out FILE");
    // The ID is printed below between JSON quotes without escaping, so it has to pass this test
    // first; the default ID goes through it too.
    if (!isToken(id)) return fail("the key ID must be 1 to 160 of A-Z a-z 0-9 . _ : / + -");
    const auto key = gw::FlightCheckCrypto::Ed25519PrivateKey::generate();
    const auto pem = key ? key->pem() : std::nullopt;
    if (!pem) return fail("no key could be made");
    // The private key is written before the public key is printed: if the write throws, main()
    // reports it and no public key without a stored private half reaches the output.
    KeyFile::write(out, pem->view());
    std::cout << "\"grant_public_keys\": {\"" << id << "\": \"" << gw::FlightCheckBase64URL::encode(key->publicKey())
              << "\"}\n";
    return 0;
}

std::optional<std::int64_t> reportID(const std::string& text) {
    // Up to 18 digits fit: 999999999999999999 is below the 64-bit limit of about 9.22e18, so
    // std::stoll cannot overflow. A sign, a space or an empty text gives none, while 007 reads as
    // 7.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(text);
}

int reports(const SiteConfiguration& configuration, const std::vector<std::string>& arguments) {
    const auto database = configuration.store.open();
    SiteStore store(*database);
    if (arguments.size() == 1 && arguments[0] == "list") {
        ProblemReportInbox::list(store, Site::reportLimits(configuration), std::cout);
        return 0;
    }
    if (arguments.size() == 2 && (arguments[0] == "show" || arguments[0] == "delete")) {
        const auto id = reportID(arguments[1]);
        if (!id) return fail("a report ID is a number (see reports list)");
        if (arguments[0] == "show") return ProblemReportInbox::show(store, *id, std::cout) ? 0 : fail("no such report");
        // The confirmation is printed only after the store has answered that a report was deleted;
        // otherwise the command ends with status 1.
        if (!store.deleteReport(*id)) return fail("no such report");
        std::cout << "deleted report " << *id << "\n";
        return 0;
    }
    return fail("reports takes list, show ID or delete ID");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string configPath = "/etc/glintwatch/site.json";
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Options are taken from any position and the remaining words form the command. --help
        // ends the run where it is met, but straight after --config it is taken as the file name.
        if (arguments[i] == "--help" || arguments[i] == "-h") {
            std::cout << usage;
            return 0;
        }
        if (arguments[i] == "--config") {
            if (i + 1 >= arguments.size()) return fail("--config needs a file");
            configPath = arguments[++i];
        } else {
            rest.push_back(arguments[i]);
        }
    }
    try {
        // keys runs before the configuration is read, so a key can be made on a machine that has
        // no configuration file yet.
        if (!rest.empty() && rest[0] == "keys") {
            if (rest.size() < 2 || rest[1] != "new") return fail("keys takes new (see --help)");
            return keysNew({rest.begin() + 2, rest.end()});
        }
        const SiteConfiguration configuration = SiteConfiguration::read(configPath);
        if (!rest.empty() && rest[0] == "reports") return reports(configuration, {rest.begin() + 1, rest.end()});
        if (!rest.empty()) return fail("unknown command " + rest[0] + " (see --help)");

        Site site(configuration);
        // The handler is set up before start(), so a request to stop that arrives during start-up
        // already reaches the site.
        ShutdownSignal::install([&site] { site.stop(); }, ShutdownSignal::siteBound);
        site.start();
        site.wait();
        ServiceLog::line("stopped");
        return 0;
    } catch (const ConfigurationError& error) {
        // The three clauses share one outcome, the message on standard error and status 1, also
        // for what keysNew() and reports() throw.
        return fail(error.what());
    } catch (const DatabaseError& error) {
        return fail(error.what());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
