/*
 * Works out the identity of what shapes a report and folds it into one manifest digest. The
 * browser is run once for its version and its executable hashed; the rules, stages, launch profile
 * and sanitizer are each written out as text and digested. ScannerPins::of joins these last, so a
 * change to one of them also changes the manifest digest. The digests cover exact text: order,
 * spacing and line ends all count.
 */
#include "services/scanner/ScannerPins.h"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <vector>
#include <cctype>

#include "BuildConfig.h"
#include "services/common/Digests.h"
#include "services/scanner/ArtifactCell.h"
#include "services/scanner/ReportComposer.h"

namespace gw::scanner {

namespace {

std::string digest64(const std::string& text) { return services::sha256Base64URL(text); }
std::string digestHex(const std::string& text) { return services::sha256Hex(text); }

// Runs the browser with --version in a child process and reads its standard output through a pipe.
// The text alone decides: a failed execl prints nothing there, so no version is returned.
std::optional<std::string> readBrowserVersion(const std::string& chromiumPath) {
    int output[2];
    if (pipe(output) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output[1], 1);
        close(output[0]);
        close(output[1]);
        freopen("/dev/null", "w", stderr);
        execl(chromiumPath.c_str(), chromiumPath.c_str(), "--version", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's own copy of the write end must be closed before reading: while it is open, read
    // never reports the end of the output.
    close(output[1]);
    std::string text;
    char chunk[512];
    // The size is tested before each read, so the text stops at 4,095 + 512 = 4,607 bytes at most,
    // however much is printed.
    for (ssize_t got; text.size() < 4096 && (got = read(output[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // "Chromium 156.0.8078.149 built on ...": the dotted number after the name.
    const std::size_t name = text.find("Chromium ");
    if (name == std::string::npos)
        return std::nullopt;
    // 9 is the length of "Chromium ". In "Chromium 156.0.8078.149 built on" with name 0, end runs
    // from 9 to 23, which leaves the 14 characters of the number.
    std::size_t end = name + 9;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    const std::string version = text.substr(name + 9, end - name - 9);
    // Refuses forms such as "156", ".5" and "156.", which the loop above lets through.
    if (version.empty() || version.find('.') == std::string::npos || version.front() == '.' || version.back() == '.')
        return std::nullopt;
    return "chromium-" + version;
}

}  // namespace

// Built once, on first use, as lines such as "finding seed_phrase_request high". Adding, rewording
// or reordering an entry changes rulesetDigest and with it the processor manifest digest, so
// deployed pins have to follow.
const std::string& rulesetText() {
    static const std::string text = [] {
        std::string lines;
        for (const char* finding : {"credential_exfiltration_target high", "payment_exfiltration_target high",
                                    "credential_form_insecure_transport high", "seed_phrase_request high",
                                    "clickfix_command_instruction high", "executable_download_attempt medium",
                                    "custom_protocol_launch_attempt low", "obfuscated_script_behavior low",
                                    "popup_or_fullscreen_coercion low", "mixed_content_active_resource low"})
            lines += std::string("finding ") + finding + "\n";
        for (const char* observation : {"credential_form_present", "payment_form_present", "recovery_code_field_present",
                                        "redirect_chain_present", "state_changing_request_blocked", "download_blocked",
                                        "permission_request_blocked", "fingerprinting_observed",
                                        "service_worker_registration_blocked", "security_headers_observed",
                                        "clipboard_write_blocked"})
            lines += std::string("observation ") + observation + "\n";
        for (const char* behaviour : {"clickfix_instruction", "clipboard_write", "custom_protocol", "fingerprinting", "fullscreen",
                                      "obfuscated_script", "permission_request", "popup", "service_worker",
                                      "state_changing_request", "websocket"})
            lines += std::string("behavior ") + behaviour + "\n";
        return lines;
    }();
    return text;
}

std::optional<ScannerPins> ScannerPins::of(const BrowserCell& cell, const std::string& chromiumPath) {
    ScannerPins pins;
    const auto version = readBrowserVersion(chromiumPath);
    const auto image = services::fileSHA256Base64URL(chromiumPath);
    if (!version || !image)
        return std::nullopt;
    pins.browserVersion = *version;
    pins.browserImageDigest = *image;
    pins.rulesetVersion = "scanner-rules.v1";
    pins.rulesetDigest = digest64(rulesetText());
    std::string stages;
    for (const StageDefinition& stage : stageDefinitions())
        stages += std::string(stage.code) + " " + stage.provenance + " " + stage.analyzerVersion + "\n";
    pins.stageManifestVersion = "scanner-stages.v1";
    pins.stageManifestDigest = digest64(stages);
    std::string profile;
    for (const std::string& part : cell.launchProfile())
        profile += part + "\n";
    pins.profileVersion = "chromium-bubblewrap.v2";
    pins.profileDigest = digestHex(profile);
    pins.sanitizerVersion = gw::scanner::sanitizerVersion;
    // The libpng version is asked of the library in use, so another libpng gives another digest
    // even while sanitizerVersion stays the same.
    pins.sanitizerImageDigest = digest64(std::string(gw::scanner::sanitizerVersion) + "\nlibpng " + png_get_libpng_ver(nullptr) + "\n");
    pins.processorManifestVersion = std::string("glintwatch-scanner-") + build::version;
    // Has to come after the other pins are set, as it reads them: the manifest's own version on
    // the first line, then one "version digest" line for each of the five parts.
    pins.processorManifestDigest =
        digestHex(pins.processorManifestVersion + "\n" + pins.browserVersion + " " + pins.browserImageDigest + "\n" +
                  pins.rulesetVersion + " " + pins.rulesetDigest + "\n" + pins.stageManifestVersion + " " +
                  pins.stageManifestDigest + "\n" + pins.profileVersion + " " + pins.profileDigest + "\n" +
                  pins.sanitizerVersion + " " + pins.sanitizerImageDigest + "\n");
    return pins;
}

// The braces decide the JSON form: a doubled pair around version and digest becomes an object,
// {"<version>": "<digest>"}, while a single value in braces becomes an array of one string.
// ordered_json keeps the members in the order written.
std::string ScannerPins::json() const {
    const nlohmann::ordered_json pins = {
        {"processor_manifests", {{processorManifestVersion, processorManifestDigest}}},
        {"launch_profiles", {{profileVersion, profileDigest}}},
        {"stage_manifests", {{stageManifestVersion, stageManifestDigest}}},
        {"browser_images", {{browserVersion, browserImageDigest}}},
        {"rulesets", {{rulesetVersion, rulesetDigest}}},
        {"sanitizer_versions", {sanitizerVersion}},
        {"sanitizer_image_digests", {sanitizerImageDigest}},
    };
    return pins.dump(2) + "\n";
}

}  // namespace gw::scanner
