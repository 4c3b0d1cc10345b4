// gw-threatdata: signing keys and threat-data bundles.
//
//   gw-threatdata keygen DIR
//       Writes DIR/threat-data.key (PKCS #8 PEM, 0600) and DIR/threat-data.pub (the public key as
//       44 characters of Base64); never overwrites either. Prints the public key.
//   gw-threatdata make --key KEY [--version N] [--date YYYY-MM-DDThh:mm:ssZ] --lists DIR --out BUNDLE
//       Signs the four list files of DIR into the new bundle directory BUNDLE. The date defaults
//       to now; the version defaults to the date's fourteen digits (YYYYMMDDhhmmss), the scheme
//       every bundle of this project follows. The bundle is verified after it is written. It is
//       something to ship, not private data: its folder gets mode 0755 and its files 0644, so that
//       every user of an installed copy can read it.
//   gw-threatdata verify --public-key B64 BUNDLE
//       Exit status 0 only when BUNDLE verifies under the key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "stores/PrivateFile.h"
#include "protocol/Base64.h"
#include "threatdata/BundleFiles.h"
#include "protocol/Ed25519.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/Hex.h"
#include "threatdata/ThreatData.h"

namespace {

using namespace gw;
namespace fs = std::filesystem;

// Limit passed to the read of a key file. A PEM file with one Ed25519 key takes far less than
// this.
constexpr std::int64_t maximumKeyFileBytes = 65'536;

// Status 2 means a wrong command line, while fail() returns 1 for a command that was understood
// but did not succeed.
int usage() {
    std::cerr << "usage:\n"
                 "  gw-threatdata keygen DIR\n"
                 "  gw-threatdata make --key KEY [--version N] [--date YYYY-MM-DDThh:mm:ssZ] --lists DIR --out BUNDLE\n"
                 "  gw-threatdata verify --public-key B64 BUNDLE\n";
    return 2;
}

int fail(const std::string& message) {
    std::cerr << "gw-threatdata: " << message << "\n";
    return 1;
}

// "--name value" pairs and the remaining arguments; nothing on a malformed command line.
struct Options {
    // The keys keep their leading dashes, so lookups are written as named.at("--key").
    std::map<std::string, std::string> named;
    std::vector<std::string> positional;
};

// An option takes the next argument as its value whatever that looks like. With "--public-key"
// allowed, the arguments "--public-key K B" give named {"--public-key": "K"} and positional {"B"}.
// An option that is not allowed, lacks a value or comes twice refuses the whole line.
std::optional<Options> parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& allowed) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) == 0) {
            if (std::find(allowed.begin(), allowed.end(), args[i]) == allowed.end() || i + 1 >= args.size()) {
                return std::nullopt;
            }
            // emplace does not replace an existing entry; its false result is how a repeated
            // option is noticed.
            if (!options.named.emplace(args[i], args[i + 1]).second) return std::nullopt;
            ++i;
        } else {
            options.positional.push_back(args[i]);
        }
    }
    return options;
}

// Works relative to the opened folder, so the write, the mode change and the sync all concern the
// same directory even if its path is renamed meanwhile. A bare file name is placed in the current
// directory.
std::optional<Error> writeExclusive(const fs::path& path, const std::string& bytes, mode_t mode) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const UniqueFd directory = BundleFiles::openDirectory(folder, false);
    // Falls back to ENOTDIR when errno is 0, so the caller's message never explains a failure with
    // the text for success.
    if (!directory.valid()) return Error::posix(errno != 0 ? errno : ENOTDIR);
    if (auto error = BundleFiles::writeNewFile(directory.get(), path.filename().string(), bytes)) return error;
    // Unlike a mode given at creation, this one is not reduced by the umask, so 0644 really ends
    // up as 0644.
    if (::fchmodat(directory.get(), path.filename().c_str(), mode, 0) != 0) return Error::posix(errno);
    // Syncing the folder makes the new name itself durable, not just the file's contents.
    if (::fsync(directory.get()) != 0) return Error::posix(errno);
    return std::nullopt;
}

// Opens the written bundle to every reader: the folder 0755, its six files 0644. Nothing is
// followed through a symbolic link; the mode is set on the descriptor that was opened.
std::optional<Error> makeReadableByAll(const fs::path& bundle) {
    const UniqueFd directory = BundleFiles::openDirectory(bundle, false);
    if (!directory.valid()) return Error::posix(errno != 0 ? errno : ENOTDIR);
    for (const auto& name : ThreatData::installedFileNames()) {
        // O_NONBLOCK keeps the open from hanging on a named pipe; the check for a regular file
        // below then refuses it.
        const UniqueFd file(::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!file.valid() || ::fstat(file.get(), &info) != 0) return Error::posix(errno);
        if (!S_ISREG(info.st_mode)) return Error::posix(EINVAL);
        if (::fchmod(file.get(), 0644) != 0) return Error::posix(errno);
    }
    // The folder comes last, after its files have their modes, so a failure in the loop leaves the
    // folder's own mode as it was.
    if (::fchmod(directory.get(), 0755) != 0 || ::fsync(directory.get()) != 0) return Error::posix(errno);
    return std::nullopt;
}

// The private key file: a regular file, not a symbolic link, not readable by anyone else.
std::optional<Ed25519::SigningKey> readKey(const fs::path& path, std::string& problem) {
    // The type and the mode are checked on the descriptor that is then read, so the file checked
    // and the file read are the same one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "cannot read the key file " + path.string();
        return std::nullopt;
    }
    // 077 covers the bits of group and others: 0600 leaves 0 and passes, 0640 leaves 040 and is
    // refused.
    if ((info.st_mode & 077) != 0) {
        problem = "the key file " + path.string() + " must not be accessible to group or others (chmod 600)";
        return std::nullopt;
    }
    const auto pem = BundleFiles::readOpenedFile(fd.get(), maximumKeyFileBytes);
    std::optional<Ed25519::SigningKey> key;
    // A failed read leaves key empty as well, so it gets the same message as contents that are not
    // a key.
    if (pem) key = Ed25519::SigningKey::fromPEM(*pem);
    if (!key) problem = "the key file " + path.string() + " does not hold an Ed25519 private key in PEM form";
    return key;
}

// The private key is written before the public one, so a failure on threat-data.key ends the
// command before threat-data.pub is touched.
int keygen(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage();
    const fs::path folder = args[0];
    // An existing folder is accepted and keeps its mode; 0700 applies only to one created here.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create " + folder.string());
    const auto key = Ed25519::SigningKey::generate();
    const auto pem = key ? key->pem() : std::nullopt;
    if (!pem) return fail("cannot generate a key");
    const std::string publicKey = Base64::encode(key->publicKey());
    if (auto error = writeExclusive(folder / "threat-data.key", *pem, 0600)) {
        return fail("cannot write " + (folder / "threat-data.key").string() + " (" + std::strerror(static_cast<int>(error->code)) + ")");
    }
    if (auto error = writeExclusive(folder / "threat-data.pub", publicKey + "\n", 0644)) {
        return fail("cannot write " + (folder / "threat-data.pub").string() + " (" + std::strerror(static_cast<int>(error->code)) + ")");
    }
    // Printed only once both files are written, so output on stdout means the pair is on disk.
    std::cout << publicKey << "\n";
    return 0;
}

// Keeps the digits of the manifest date: 2026-12-14T08:48:34Z becomes 20261214084834. The year
// comes first and the fields have fixed widths, so a later date gives a larger number.
std::string versionOfDate(std::chrono::sys_seconds date) {
    std::string digits;
    for (const char c : ThreatData::formatManifestDate(date)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

// Signs and checks everything in memory before the output folder is touched, then writes the
// bundle, verifies it again from disk and only then opens it to all readers. Keep that order: a
// bad key or list must fail before anything is written.
int make(const std::vector<std::string>& args) {
    const auto options = parseOptions(args, {"--key", "--version", "--date", "--lists", "--out"});
    if (!options || !options->positional.empty() || !options->named.count("--key") ||
        !options->named.count("--lists") || !options->named.count("--out")) {
        return usage();
    }
    const auto& named = options->named;
    std::string problem;
    const auto key = readKey(named.at("--key"), problem);
    if (!key) return fail(problem);

    // Cut to whole seconds, because the manifest's date form has no fraction.
    std::chrono::sys_seconds date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (named.count("--date")) {
        const auto parsed = ThreatData::parseManifestDate(named.at("--date"));
        if (!parsed) return fail("the date must look like 2026-12-14T08:48:34Z");
        date = *parsed;
    }
    const std::string dateString = ThreatData::formatManifestDate(date);
    const std::string version = named.count("--version") ? named.at("--version") : versionOfDate(date);
    // The check covers the default as well as a version given by hand.
    if (!ThreatData::parseVersion(version)) return fail("the version must be 1 to 20 digits without a leading 0");

    const fs::path lists = named.at("--lists");
    // An ordered object keeps the keys in the order they are added, so the same input gives the
    // same manifest text.
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const auto& name : ThreatData::dataFileNames()) {
        // Every name in dataFileNames needs a bound in maximumBytes, because the result is
        // dereferenced here. An empty list file is refused like an unreadable one.
        const auto bytes = ThreatData::readRegularFile(lists / name, *ThreatData::maximumBytes(name));
        if (!bytes || bytes->empty()) return fail("cannot read " + (lists / name).string() + " within its size bound");
        const auto digest = FlightCheckCrypto::sha256(*bytes);
        const std::string sha256 = Hex::lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        files[name] = {{"sha256", sha256}, {"size", bytes->size()}};
    }
    nlohmann::ordered_json manifestJSON = nlohmann::ordered_json::object();
    manifestJSON["version"] = version;
    manifestJSON["date"] = dateString;
    manifestJSON["key_id"] = std::string(ThreatData::signingKeyID);
    manifestJSON["files"] = files;
    // The signature covers these exact bytes, including the final newline. The same string goes to
    // signing, to verification and into the bundle, and it must not be serialised anew in between.
    const std::string manifestData = manifestJSON.dump(2) + "\n";

    const auto signature = key->sign(manifestData);
    if (!signature) return fail("cannot sign the manifest");
    const std::string publicKey = Base64::encode(key->publicKey());
    // The public key comes from the same private key, so this tells whether a reader holding that
    // key would accept the manifest, before any file is written.
    const auto manifest = ThreatData::verifyManifest(manifestData, *signature, publicKey);
    if (!manifest) return fail("the manifest does not verify (is the key an acceptable Ed25519 key?)");
    // Reads the lists a second time and holds them against the manifest, so a file that changed
    // after it was hashed above is caught here.
    const auto bundle = ThreatData::verifiedDataFiles(lists, *manifest, manifestData, *signature);
    if (!bundle) return fail("the list files break a list rule or changed while being read");
    const fs::path out = named.at("--out");
    if (auto error = ThreatData::write(*bundle, out)) {
        return fail("cannot write the bundle " + out.string() + " (" + error->domain + " " + std::to_string(error->code) + ")");
    }
    // Checks what really reached the disk rather than the copy in memory.
    if (!ThreatData::verifiedInstalledBundle(out, publicKey)) return fail("the written bundle does not verify");
    if (auto error = makeReadableByAll(out)) {
        return fail("cannot make the bundle " + out.string() + " readable by all (" + std::strerror(static_cast<int>(error->code)) + ")");
    }
    std::cout << "bundle " << out.string() << ": version " << version << ", date " << dateString << "\n";
    return 0;
}

// The caller supplies the key, so the bundle is never checked against a key taken from itself. The
// version, the date and the counts are printed only after verification succeeded.
int verify(const std::vector<std::string>& args) {
    const auto options = parseOptions(args, {"--public-key"});
    if (!options || options->positional.size() != 1 || !options->named.count("--public-key")) return usage();
    const auto bundle = ThreatData::verifiedInstalledBundle(options->positional[0], options->named.at("--public-key"));
    if (!bundle) return fail("the bundle does not verify");
    const auto& lists = bundle->lists();
    std::cout << "verified: version " << bundle->manifest().versionString << ", date " << bundle->manifest().dateString
              << ", " << lists.badDomains().size() << " bad domains, " << lists.shorteners().size() << " shorteners, "
              << lists.brands().size() << " brands\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Ensures argv[1] exists, and that argv + 2 is at most the end of the arguments: a command
    // given alone gets an empty list.
    if (argc < 2) return usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    // The commands receive only what follows their name, so args[0] in keygen is already DIR.
    if (command == "keygen") return keygen(args);
    if (command == "make") return make(args);
    if (command == "verify") return verify(args);
    return usage();
}
