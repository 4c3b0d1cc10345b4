/*
 * Assembles a deployment as JSON, has FlightCheckDeployment::read parse it, and completes a
 * production configuration with the result. The public overloads differ only in where the
 * endpoint, scanner origin and keys come from; they meet in usable(), which adds the pins.
 * matchingOffer takes its manifest and profile pins from the same constants, so a change to one of
 * those reaches both sides.
 */
#include "tests/support/FlightCheckTestSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "BuildConfig.h"

namespace gw::test {

namespace {

// Returns the 32 raw bytes of a new Ed25519 public key. The private half is freed on return, so
// nothing can be signed to match it.
std::string freshPublicKey() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            &EVP_PKEY_free);
    std::string bytes(32, '\0');
    // In and out: the buffer's room before the call, the bytes written after it.
    std::size_t length = bytes.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length) != 1) {
        throw std::runtime_error("no Ed25519 key");
    }
    return bytes;
}

// Makes a stand-alone digest value out of 32 equal bytes. The callers below pass a different
// letter for each pin, so no two of these digests are equal.
QString digestText(char fill) { return QString::fromStdString(peerBase64URL(std::string(32, fill))); }

}  // namespace

FlightCheckConfiguration usableFlightCheckConfiguration(const SitePeer& site, const ScannerPeer& scanner) {
    return usableFlightCheckConfiguration(site, scanner.origin(), scanner.reportSigningKeyID(), scanner.reportPublicKey());
}

namespace {

// Key IDs become JSON object names and the raw keys their base64url values. A deployment that the
// reader refuses throws here, so a test stops at its set-up and not at a later, less clear
// failure.
FlightCheckConfiguration usable(std::optional<ServerEndpoint> endpoint, const std::string& scannerOrigin,
                                const std::string& reportKeyID, const std::string& reportPublicKey,
                                const std::string& grantKeyID, const std::string& grantPublicKey) {
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    const QJsonObject deployment{
        {"scanner_origin", text(scannerOrigin)},
        {"grant_public_keys", QJsonObject{{text(grantKeyID), text(peerBase64URL(grantPublicKey))}}},
        {"report_public_keys", QJsonObject{{text(reportKeyID), text(peerBase64URL(reportPublicKey))}}},
        {"processor_manifests", QJsonObject{{testManifestVersion, testManifestDigest}}},
        {"launch_profiles", QJsonObject{{testProfileVersion, testProfileDigest}}},
        {"stage_manifests", QJsonObject{{"stages-3", digestText('s')}}},
        {"browser_images", QJsonObject{{"chromium-131.0", digestText('b')}}},
        {"rulesets", QJsonObject{{"rules-2026.12", digestText('r')}}},
        {"sanitizer_versions", QJsonArray{"raster-sanitizer-2.1"}},
        {"sanitizer_image_digests", QJsonArray{digestText('z')}},
        {"customer_surface_enabled", true},
        {"staff_canary_surface_enabled", false},
    };
    const auto reading =
        FlightCheckDeployment::read(QJsonDocument(deployment).toJson(QJsonDocument::Compact).toStdString());
    if (!reading.deployment) throw std::runtime_error("test deployment refused");
    return FlightCheckConfiguration::production(std::move(endpoint), reading.deployment, build::productSiteURL);
}

}  // namespace

FlightCheckConfiguration usableFlightCheckConfiguration(const SitePeer& site, const std::string& scannerOrigin,
                                                        const std::string& reportKeyID, const std::string& reportPublicKey) {
    return usable(site.endpoint(), scannerOrigin, reportKeyID, reportPublicKey, SitePeer::grantKeyID,
                  site.grantPublicKey());
}

// The report and grant keys come from two separate calls and so differ. With both private halves
// gone, no test can produce a report or grant that verifies under this configuration.
FlightCheckConfiguration usableFlightCheckConfiguration() {
    const std::string_view site = build::productSiteURL;
    return usable(ServerEndpoint::resolveQuietly({}, site, false, site), "https://scanner.glintwatch.example", "report-a",
                  freshPublicKey(), "grant-2026-12", freshPublicKey());
}

// To match, the origin and key ID must be the ones the configuration was built with. Fields not
// set here keep the defaults of FlightCheckOffer.
SitePeer::FlightCheckOffer matchingOffer(const std::string& scannerOrigin, const std::string& reportKeyID) {
    SitePeer::FlightCheckOffer offer;
    offer.scannerOrigin = scannerOrigin;
    offer.manifestVersion = testManifestVersion;
    offer.manifestDigest = testManifestDigest;
    offer.profileVersion = testProfileVersion;
    offer.profileDigest = testProfileDigest;
    offer.reportSigningKeyID = reportKeyID;
    return offer;
}

}  // namespace gw::test
