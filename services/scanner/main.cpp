// glintwatch-scanner: visits one exact address in an isolated headless Chromium and seals what it
// saw. Links no Qt, GIO or D-Bus.
//
//   glintwatch-scanner --print-pins          the versions and digests its reports carry (JSON)
//   glintwatch-scanner keys new <key file>   a new report signing key (0600); prints its public key
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "services/common/ConfigurationFile.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/KeyFile.h"
#include "services/scanner/BrowserCell.h"
#include "services/scanner/ScannerPins.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: glintwatch-scanner --print-pins | keys new <key file>\n");
    return 2;
}

int printPins() {
    gw::scanner::BrowserCellSettings settings;
    const gw::scanner::BrowserCell cell(settings);
    const auto pins = gw::scanner::ScannerPins::of(cell, settings.chromiumPath);
    if (!pins) {
        std::fprintf(stderr, "glintwatch-scanner: the browser at %s cannot be read\n", settings.chromiumPath.c_str());
        return 1;
    }
    std::fputs(pins->json().c_str(), stdout);
    return 0;
}

int newKey(const char* path) {
    try {
        const auto key = gw::FlightCheckCrypto::Ed25519PrivateKey::generate();
        const auto pem = key ? key->pem() : std::nullopt;
        if (!pem)
            throw std::runtime_error("no key could be made");
        gw::services::KeyFile::write(path, pem->view());
        std::printf("{\"report_public_key\": \"%s\"}\n", gw::FlightCheckBase64URL::encode(key->publicKey()).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "glintwatch-scanner: %s\n", error.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--print-pins") == 0)
        return printPins();
    if (argc == 4 && std::strcmp(argv[1], "keys") == 0 && std::strcmp(argv[2], "new") == 0)
        return newKey(argv[3]);
    return usage();
}
