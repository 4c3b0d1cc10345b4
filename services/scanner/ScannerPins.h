// The versions and digests every report of this scanner carries in its binding, and that the
// deployment file pins for the app: the browser and a digest of its executable, the code tables
// (ruleset), the stage table (stage manifest), Chromium's launch profile, the screenshot
// sanitizer, and the processor manifest that names them all. `glintwatch-scanner --print-pins`
// prints them as JSON.
#pragma once

#include <optional>
#include <string>

#include "services/scanner/BrowserCell.h"

namespace gw::scanner {

struct ScannerPins {
    std::string browserVersion;           // "chromium-156.0.8078.149"
    std::string browserImageDigest;       // base64url SHA-256 of the browser's executable
    std::string rulesetVersion;
    std::string rulesetDigest;            // base64url SHA-256
    std::string stageManifestVersion;
    std::string stageManifestDigest;      // base64url SHA-256
    std::string processorManifestVersion;
    std::string processorManifestDigest;  // 64 lower-case hexadecimal
    std::string profileVersion;
    std::string profileDigest;            // 64 lower-case hexadecimal
    std::string sanitizerVersion;
    std::string sanitizerImageDigest;     // base64url SHA-256

    // Reads the browser's version and executable; nothing when the browser cannot be read.
    static std::optional<ScannerPins> of(const BrowserCell& cell, const std::string& chromiumPath);
    // The deployment file's pin members, as JSON text.
    std::string json() const;
};

// The code tables the report composition draws from, one line each, in a fixed order.
const std::string& rulesetText();

}  // namespace gw::scanner
