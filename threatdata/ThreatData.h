// The signed threat-data bundle: a directory of exactly six regular files (four list files,
// "manifest.json" and its Ed25519 signature "manifest.json.sig"), the verifier of its manifest,
// the verifying reader that turns a directory into a VerifiedBundle with its ThreatLists, the
// file-system guards the reader is built from, and the writer.
//
// Verifiers answer nothing on any failure, give no reason, log nothing and change nothing on
// disk. Files are read through descriptors opened without following symbolic links and without
// blocking on special files, and every length is bounded before anything is read.
//
// Versions. Every bundle this project signs takes its version from its date: the manifest's UTC
// date written as fourteen digits, year, month, day, hour, minute, second ("2026-12-14T08:48:34Z"
// is version 20261214084834). A later bundle therefore always has a higher version, which is what
// the installed data, the seed and the download side compare (numerically, as unsigned 64-bit
// values). gw-threatdata derives the version this way unless told otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ThreatLists.h"
#include "stores/Error.h"

namespace gw::ThreatData {

class FileSystem;

inline constexpr std::string_view manifestFileName = "manifest.json";
inline constexpr std::string_view signatureFileName = "manifest.json.sig";
inline constexpr std::string_view signingKeyID = "threat-1";
inline constexpr std::int64_t maximumManifestBytes = 65'536;
inline constexpr std::int64_t maximumSignatureFileBytes = 256;

// "bad-domains.txt", "brands.txt", "public_suffix_list.dat", "shorteners.txt" (in this order).
const std::set<std::string>& dataFileNames();
// The four data-file names, "manifest.json" and "manifest.json.sig".
const std::set<std::string>& installedFileNames();

struct Manifest {
    struct File {
        std::string sha256;  // 64 lower-case hexadecimal digits
        std::int64_t size = 0;
        bool operator==(const File&) const = default;
    };

    std::uint64_t version = 0;
    std::string versionString;  // exactly as in the manifest
    std::chrono::sys_seconds date{};
    std::string dateString;  // exactly as in the manifest
    std::string keyID;
    std::map<std::string, File> files;  // by data-file name

    bool operator==(const Manifest&) const = default;
};

// A bundle that has passed every rule; made only by verification.
class VerifiedBundle {
public:
    const Manifest& manifest() const { return manifest_; }
    const std::string& manifestData() const { return manifestData_; }  // the exact signed bytes
    const std::string& signature() const { return signature_; }        // the 64 raw bytes
    const DataFiles& data() const { return data_; }                    // the four files' bytes
    const ThreatLists& lists() const { return lists_; }

private:
    VerifiedBundle(Manifest manifest, std::string manifestData, std::string signature, DataFiles data,
                   ThreatLists lists)
        : manifest_(std::move(manifest)), manifestData_(std::move(manifestData)), signature_(std::move(signature)),
          data_(std::move(data)), lists_(std::move(lists)) {}
    friend struct BundleReader;

    Manifest manifest_;
    std::string manifestData_;
    std::string signature_;
    DataFiles data_;
    ThreatLists lists_;
};

// Failures of installation and recovery; write raises preparedBundleDidNotVerify. As an Error
// they have the domain installFailureDomain and the case's number as code.
enum class InstallFailure { unsafeDestination = 0, preparedBundleDidNotVerify = 1 };
inline constexpr const char* installFailureDomain = "Glintwatch.ThreatData.InstallFailure";
Error errorOf(InstallFailure failure);

// True when location is a directory and not a symbolic link.
bool isPlainDirectory(const std::filesystem::path& location);

// The locations of the directory's entries (hidden ones included), or nothing unless location is
// a plain directory whose entry names are exactly the given ones.
std::optional<std::vector<std::filesystem::path>> directoryEntries(const std::filesystem::path& location,
                                                                   const std::set<std::string>& exactly);

// The bytes of the regular file at location (not a symbolic link) when it holds at most
// maximumBytes (at least 1) and does not change length while read; nothing otherwise.
std::optional<std::string> readRegularFile(const std::filesystem::path& location, std::int64_t maximumBytes);

// The 64 signature bytes of a signature file: 1 to 256 bytes of UTF-8, trimmed of white space
// and line breaks, holding one strict standard Base64 text of 64 bytes.
std::optional<std::string> decodeSignatureFile(std::string_view bytes);

// 1 to 20 decimal digits, the first not "0", within an unsigned 64-bit value.
std::optional<std::uint64_t> parseVersion(std::string_view text);

// "YYYY-MM-DDThh:mm:ssZ" naming a real UTC time that writes back to exactly the same text.
std::optional<std::chrono::sys_seconds> parseManifestDate(std::string_view text);
// The manifest form of a time (whole seconds, UTC).
std::string formatManifestDate(std::chrono::sys_seconds date);

// The size bound of a data file; nothing for any other name.
std::optional<std::int64_t> maximumBytes(std::string_view fileName);

// The manifest, when signature (64 bytes) verifies over the exact manifest bytes under the
// Base64 public key and the JSON then has exactly the manifest's shape. No JSON is read before
// the signature verifies. Beyond the shape, a manifest that repeats a key within one object (keys
// compared after their JSON escapes are read) is refused; standard JSON escapes are accepted.
std::optional<Manifest> verifyManifest(std::string_view manifestData, std::string_view signature,
                                       std::string_view publicKeyBase64);

// Reads the four data files of directory, checks each against the verified manifest's size and
// digest and parses the lists.
std::optional<VerifiedBundle> verifiedDataFiles(const std::filesystem::path& directory, const Manifest& manifest,
                                                std::string_view manifestData, std::string_view signature);

// The verified bundle in directory: a plain directory of exactly the six files, a signature that
// verifies under the public key, a manifest of the right shape, data files matching it, and lists
// that parse.
std::optional<VerifiedBundle> verifiedInstalledBundle(const std::filesystem::path& directory,
                                                      std::string_view publicKeyBase64);

// verifiedInstalledBundle in two steps, for callers that choose among several bundles by their
// signed manifests and parse the lists of the chosen one only. The first step checks the
// directory's entries, reads the six files through one descriptor (whatever happens to the path
// meanwhile), verifies the manifest and computes the data files' digests with the signature check;
// the second checks the data files against the manifest and parses the lists.
class SignedManifest {
public:
    // The directory holds exactly the six files and its manifest verifies under the key.
    static std::optional<SignedManifest> read(const std::filesystem::path& directory, std::string_view publicKeyBase64);

    const Manifest& manifest() const { return manifest_; }
    // The data files checked against the manifest and the lists parsed: the whole verification.
    // It takes the data files' bytes, so it is asked once.
    std::optional<VerifiedBundle> verifiedBundle() &&;

private:
    SignedManifest() = default;
    Manifest manifest_;
    std::string manifestData_;
    std::string signature_;
    DataFiles data_;                    // none when one could not be read
    std::vector<std::string> digests_;  // their SHA-256, in the order of their names
};

// Lays the bundle out in destination, which must not exist yet (its parent must): the directory
// 0700, each file 0600 written and synced, then the directory and its parent synced. Stops at the
// first failure and leaves what it made for the caller to remove. Nothing on success; a POSIX
// error, or errorOf(preparedBundleDidNotVerify) when the bundle lacks a data file.
[[nodiscard]] std::optional<Error> write(const VerifiedBundle& bundle, const std::filesystem::path& destination);
// The same, each step taken through fileSystem (installation and recovery; tests).
[[nodiscard]] std::optional<Error> write(const VerifiedBundle& bundle, const std::filesystem::path& destination,
                                         FileSystem& fileSystem);

}  // namespace gw::ThreatData
