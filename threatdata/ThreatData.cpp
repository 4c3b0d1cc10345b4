#include "threatdata/ThreatData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "protocol/Base64.h"
#include "threatdata/BundleFiles.h"
#include "protocol/Ed25519.h"
#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/SHA256.h"
#include "protocol/UniqueKeyJSON.h"
#include "stores/DigestService.h"
#include "threatdata/FileSystem.h"
#include "threatdata/SignatureCheck.h"

namespace gw::ThreatData {

namespace {

using FlightCheckStrictJSON::hasExactMembers;

// Manifests nest three objects deep; anything deeper is refused before it is built.
constexpr int maximumJSONDepth = 4;

}  // namespace

// Builds verified bundles; the only maker of VerifiedBundle.
struct BundleReader {
    // The bundle, when the four data files (digests: their SHA-256, in the order of their names)
    // have the manifest's sizes and digests and their lists parse.
    static std::optional<VerifiedBundle> checked(const Manifest& manifest, std::string_view manifestData,
                                                 std::string_view signature, DataFiles data,
                                                 const std::vector<std::string>& digests) {
        if (data.size() != dataFileNames().size() || digests.size() != data.size()) return std::nullopt;
        std::size_t index = 0;
        for (const auto& name : dataFileNames()) {
            const auto entry = manifest.files.find(name);
            const auto bytes = data.find(name);
            if (entry == manifest.files.end() || bytes == data.end()) return std::nullopt;
            if (static_cast<std::int64_t>(bytes->second.size()) != entry->second.size) return std::nullopt;
            if (digests[index++] != entry->second.sha256) return std::nullopt;
        }
        auto lists = parseLists(data, manifest.versionString, manifest.date);
        if (!lists) return std::nullopt;
        return VerifiedBundle(manifest, std::string(manifestData), std::string(signature), std::move(data),
                              std::move(*lists));
    }

    static std::optional<VerifiedBundle> dataFiles(int directory, const Manifest& manifest,
                                                   std::string_view manifestData, std::string_view signature) {
        DataFiles data;
        std::vector<std::string_view> pieces;
        for (const auto& name : dataFileNames()) {
            const auto entry = manifest.files.find(name);
            if (entry == manifest.files.end()) return std::nullopt;
            auto bytes = BundleFiles::readRegularFile(directory, name.c_str(), entry->second.size);
            if (!bytes) return std::nullopt;
            pieces.push_back(data.emplace(name, std::move(*bytes)).first->second);
        }
        const std::vector<std::string> digests = DigestService::sha256(pieces);
        return checked(manifest, manifestData, signature, std::move(data), digests);
    }
};

const std::set<std::string>& dataFileNames() {
    static const std::set<std::string> names = {"bad-domains.txt", "brands.txt", "public_suffix_list.dat",
                                                "shorteners.txt"};
    return names;
}

const std::set<std::string>& installedFileNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> all = dataFileNames();
        all.emplace(manifestFileName);
        all.emplace(signatureFileName);
        return all;
    }();
    return names;
}

Error errorOf(InstallFailure failure) {
    return Error{installFailureDomain, static_cast<long long>(failure)};
}

std::optional<std::int64_t> maximumBytes(std::string_view fileName) {
    if (fileName == "bad-domains.txt") return 8'388'608;
    if (fileName == "shorteners.txt") return 2'097'152;
    if (fileName == "brands.txt") return 8'388'608;
    if (fileName == "public_suffix_list.dat") return 4'194'304;
    return std::nullopt;
}

std::optional<std::string> decodeSignatureFile(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(maximumSignatureFileBytes)) return std::nullopt;
    // UTF-8 scalars with their byte offsets.
    std::vector<std::pair<std::size_t, UChar32>> scalars;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) return std::nullopt;
        scalars.emplace_back(static_cast<std::size_t>(start), c);
    }
    std::size_t first = 0;
    std::size_t last = scalars.size();
    const auto space = [&](std::size_t i) { return isWhitespaceOrLineBreak(static_cast<char32_t>(scalars[i].second)); };
    while (first < last && space(first)) ++first;
    while (last > first && space(last - 1)) --last;
    if (first == last) return std::nullopt;
    for (std::size_t i = first; i < last; ++i) {
        if (space(i)) return std::nullopt;
    }
    const std::size_t end = last < scalars.size() ? scalars[last].first : bytes.size();
    auto signature = Base64::decodeStrict(bytes.substr(scalars[first].first, end - scalars[first].first));
    if (!signature || signature->size() != Ed25519::signatureBytes) return std::nullopt;
    return signature;
}

std::optional<std::uint64_t> parseVersion(std::string_view text) {
    if (text.empty() || text.size() > 20 || text.front() == '0') return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

std::string formatManifestDate(std::chrono::sys_seconds date) {
    using namespace std::chrono;
    const sys_days day = floor<days>(date);
    const year_month_day ymd(day);
    const hh_mm_ss<seconds> time(date - day);
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                     static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                                     static_cast<long>(time.seconds().count()));
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::optional<std::chrono::sys_seconds> parseManifestDate(std::string_view text) {
    using namespace std::chrono;
    if (text.size() != 20 || text.back() != 'Z') return std::nullopt;
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t count) {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const year_month_day ymd{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                             day(static_cast<unsigned>(number(8, 2)))};
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const sys_seconds date = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second);
    if (formatManifestDate(date) != text) return std::nullopt;
    return date;
}

namespace {

// The raw public key of a Base64 one, when the manifest and its signature have sizes that may
// verify and the key is acceptable.
std::optional<std::string> checkableKey(std::string_view manifestData, std::string_view signature,
                                        std::string_view publicKeyBase64) {
    if (manifestData.empty() || manifestData.size() > static_cast<std::size_t>(maximumManifestBytes)) return std::nullopt;
    if (signature.size() != Ed25519::signatureBytes) return std::nullopt;
    auto publicKey = Base64::decodeStrict(publicKeyBase64);
    if (!publicKey || publicKey->size() != Ed25519::publicKeyBytes || !Ed25519::isAcceptablePublicKey(*publicKey)) {
        return std::nullopt;
    }
    return publicKey;
}

// The manifest that signed bytes hold, when they have exactly its shape.
std::optional<Manifest> signedManifestOf(std::string_view manifestData) {
    const auto json = UniqueKeyJSON::parse(manifestData, maximumJSONDepth);
    if (!json || !json->is_object()) return std::nullopt;
    static const std::set<std::string> topKeys = {"version", "date", "key_id", "files"};
    static const std::set<std::string> entryKeys = {"sha256", "size"};
    if (!hasExactMembers(*json, topKeys)) return std::nullopt;
    const auto& files = json->at("files");
    if (!hasExactMembers(files, dataFileNames())) return std::nullopt;
    for (const auto& [name, entry] : files.items()) {
        if (!hasExactMembers(entry, entryKeys)) return std::nullopt;
    }

    const auto& version = json->at("version");
    const auto& date = json->at("date");
    const auto& keyID = json->at("key_id");
    if (!version.is_string() || !date.is_string() || !keyID.is_string()) return std::nullopt;
    Manifest manifest;
    for (const auto& [name, entry] : files.items()) {
        const auto& sha256 = entry.at("sha256");
        const auto& size = entry.at("size");
        if (!sha256.is_string() || !size.is_number_integer()) return std::nullopt;
        std::int64_t bytes = 0;
        if (size.is_number_unsigned()) {
            const auto value = size.get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            bytes = static_cast<std::int64_t>(value);
        } else {
            bytes = size.get<std::int64_t>();
        }
        manifest.files.emplace(name, Manifest::File{sha256.get<std::string>(), bytes});
    }
    manifest.keyID = keyID.get<std::string>();
    if (manifest.keyID != signingKeyID) return std::nullopt;
    manifest.versionString = version.get<std::string>();
    const auto parsedVersion = parseVersion(manifest.versionString);
    if (!parsedVersion) return std::nullopt;
    manifest.version = *parsedVersion;
    manifest.dateString = date.get<std::string>();
    const auto parsedDate = parseManifestDate(manifest.dateString);
    if (!parsedDate) return std::nullopt;
    manifest.date = *parsedDate;
    if (manifest.files.size() != dataFileNames().size()) return std::nullopt;
    for (const auto& name : dataFileNames()) {
        const auto entry = manifest.files.find(name);
        if (entry == manifest.files.end()) return std::nullopt;
        const auto bound = maximumBytes(name);
        if (!bound || entry->second.size < 1 || entry->second.size > *bound) return std::nullopt;
        if (!SHA256::isHex(entry->second.sha256)) return std::nullopt;
    }
    return manifest;
}

}  // namespace

std::optional<Manifest> verifyManifest(std::string_view manifestData, std::string_view signature,
                                       std::string_view publicKeyBase64) {
    const auto publicKey = checkableKey(manifestData, signature, publicKeyBase64);
    if (!publicKey || !SignatureCheck::verify(*publicKey, signature, manifestData)) return std::nullopt;
    return signedManifestOf(manifestData);
}

bool isPlainDirectory(const std::filesystem::path& location) {
    struct stat info {};
    if (::fstatat(AT_FDCWD, location.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(info.st_mode);
}

std::optional<std::vector<std::filesystem::path>> directoryEntries(const std::filesystem::path& location,
                                                                   const std::set<std::string>& exactly) {
    const UniqueFd directory = BundleFiles::openDirectory(location, false);
    if (!directory.valid()) return std::nullopt;
    const auto names = BundleFiles::entryNames(directory.get(), exactly.size());
    if (!names || *names != exactly) return std::nullopt;
    std::vector<std::filesystem::path> entries;
    for (const auto& name : *names) entries.push_back(location / name);
    return entries;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& location, std::int64_t maximumBytes) {
    return BundleFiles::readRegularFile(AT_FDCWD, location.c_str(), maximumBytes);
}

std::optional<VerifiedBundle> verifiedDataFiles(const std::filesystem::path& directory, const Manifest& manifest,
                                                std::string_view manifestData, std::string_view signature) {
    const UniqueFd folder = BundleFiles::openDirectory(directory, true);
    if (!folder.valid()) return std::nullopt;
    return BundleReader::dataFiles(folder.get(), manifest, manifestData, signature);
}

std::optional<SignedManifest> SignedManifest::read(const std::filesystem::path& directory,
                                                   std::string_view publicKeyBase64) {
    // One descriptor for the whole bundle: the entries checked are the entries read.
    const UniqueFd folder = BundleFiles::openDirectory(directory, false);
    if (!folder.valid()) return std::nullopt;
    const auto names = BundleFiles::entryNames(folder.get(), installedFileNames().size());
    if (!names || *names != installedFileNames()) return std::nullopt;
    auto manifestData =
        BundleFiles::readRegularFile(folder.get(), std::string(manifestFileName).c_str(), maximumManifestBytes);
    if (!manifestData) return std::nullopt;
    const auto signatureFile =
        BundleFiles::readRegularFile(folder.get(), std::string(signatureFileName).c_str(), maximumSignatureFileBytes);
    if (!signatureFile) return std::nullopt;
    auto signature = decodeSignatureFile(*signatureFile);
    if (!signature) return std::nullopt;
    const auto publicKey = checkableKey(*manifestData, *signature, publicKeyBase64);
    if (!publicKey) return std::nullopt;
    // The data files are read now, within their bounds, so that their digests come with the
    // signature check; one that cannot be read leaves the manifest standing but the bundle unverified.
    SignedManifest result;
    std::vector<std::string_view> pieces;
    for (const auto& name : dataFileNames()) {
        auto bytes = BundleFiles::readRegularFile(folder.get(), name.c_str(), *maximumBytes(name));
        if (!bytes) {
            result.data_.clear();
            pieces.clear();
            break;
        }
        pieces.push_back(result.data_.emplace(name, std::move(*bytes)).first->second);
    }
    auto checked = SignatureCheck::verifyWithDigests(*publicKey, *signature, *manifestData, pieces);
    if (!checked.valid) return std::nullopt;
    auto manifest = signedManifestOf(*manifestData);
    if (!manifest) return std::nullopt;
    result.manifest_ = std::move(*manifest);
    result.manifestData_ = std::move(*manifestData);
    result.signature_ = std::move(*signature);
    result.digests_ = std::move(checked.digests);
    return result;
}

std::optional<VerifiedBundle> SignedManifest::verifiedBundle() && {
    return BundleReader::checked(manifest_, manifestData_, signature_, std::move(data_), digests_);
}

std::optional<VerifiedBundle> verifiedInstalledBundle(const std::filesystem::path& directory,
                                                      std::string_view publicKeyBase64) {
    auto signedManifest = SignedManifest::read(directory, publicKeyBase64);
    if (!signedManifest) return std::nullopt;
    return std::move(*signedManifest).verifiedBundle();
}

std::optional<Error> write(const VerifiedBundle& bundle, const std::filesystem::path& destination) {
    return write(bundle, destination, FileSystem::live());
}

std::optional<Error> write(const VerifiedBundle& bundle, const std::filesystem::path& destination,
                           FileSystem& fileSystem) {
    if (auto error = fileSystem.createDirectory(destination)) return error;
    for (const auto& name : dataFileNames()) {
        const auto bytes = bundle.data().find(name);
        if (bytes == bundle.data().end()) return errorOf(InstallFailure::preparedBundleDidNotVerify);
        if (auto error = fileSystem.writeNewFile(destination / name, bytes->second)) return error;
    }
    if (auto error = fileSystem.writeNewFile(destination / manifestFileName, bundle.manifestData())) return error;
    if (auto error = fileSystem.writeNewFile(destination / signatureFileName, Base64::encode(bundle.signature()) + "\n")) {
        return error;
    }
    if (auto error = fileSystem.syncDirectory(destination)) return error;
    const std::filesystem::path parent = destination.has_parent_path() ? destination.parent_path() : ".";
    return fileSystem.syncDirectory(parent);
}

}  // namespace gw::ThreatData
