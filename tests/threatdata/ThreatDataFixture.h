// Shared pieces of the threat-data load and install tests: a temporary application folder with
// the installed, last-known-good and seed locations, bundles signed with a test key, a file system
// that fails, corrupts or ends the process at a chosen step, and the log lines written.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "stores/Log.h"
#include "protocol/Base64.h"
#include "protocol/Ed25519.h"
#include "threatdata/FileSystem.h"
#include "threatdata/ThreatData.h"
#include "threatdata/ThreatDataStore.h"

namespace gw::testing {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

// The version a list value came from; 0 for the empty lists.
inline std::uint64_t versionOf(const ThreatLists& lists) {
    std::uint64_t value = 0;
    const auto& text = lists.version();
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The date of the test bundle of a version: one hour per version after the start of 2026.
inline std::chrono::sys_seconds dateOfVersion(std::uint64_t version) {
    using namespace std::chrono;
    return sys_days(year(2026) / January / 1) + hours(static_cast<long>(version));
}

// A file system that counts its steps and, at step `at`, fails before or after doing it,
// corrupts the file it writes, or ends the process before or after it.
class FaultyFileSystem : public ThreatData::FileSystem {
public:
    enum class Mode { count, failBefore, failAfter, corruptWrite, exitBefore, exitAfter };

    FaultyFileSystem() = default;
    FaultyFileSystem(Mode mode, int at) : mode_(mode), at_(at) {}

    int steps() const { return steps_; }
    const std::vector<std::string>& names() const { return names_; }
    bool struck() const { return struck_; }

    std::optional<Error> createDirectories(const Path& folder) override {
        return run("createDirectories", [&] { return live().createDirectories(folder); });
    }
    std::optional<Error> createDirectory(const Path& directory) override {
        return run("createDirectory", [&] { return live().createDirectory(directory); });
    }
    std::optional<Error> writeNewFile(const Path& file, std::string_view bytes) override {
        const bool corrupt = mode_ == Mode::corruptWrite && steps_ + 1 == at_;
        const std::string altered = std::string(bytes) + "x";
        return run("writeNewFile " + file.filename().string(),
                   [&] { return writeUnsynced(file, corrupt ? std::string_view(altered) : bytes); });
    }
    // The steps count, but nothing is flushed: these tests end processes, not the machine, and
    // thousands of flushes would only make them slow.
    std::optional<Error> syncDirectory(const Path&) override {
        return run("syncDirectory", [&] { return std::optional<Error>(); });
    }
    std::optional<Error> rename(const Path& from, const Path& to) override {
        return run("rename " + shortName(from) + " " + shortName(to),
                   [&] { return live().rename(from, to); });
    }
    std::optional<Error> removeAll(const Path& location) override {
        return run("removeAll " + shortName(location), [&] { return live().removeAll(location); });
    }
    bool isPlainDirectory(const Path& location) override {
        bool answer = false;
        const auto error = run("isPlainDirectory", [&]() -> std::optional<Error> {
            answer = live().isPlainDirectory(location);
            return std::nullopt;
        });
        return answer && !error;
    }
    std::optional<std::set<std::string>> entryNames(const Path& folder, std::size_t maximumCount) override {
        std::optional<std::set<std::string>> names;
        const auto error = run("entryNames", [&]() -> std::optional<Error> {
            names = live().entryNames(folder, maximumCount);
            return std::nullopt;
        });
        if (error) return std::nullopt;
        return names;
    }

private:
    static FileSystem& live() { return FileSystem::live(); }

    // The live step without its flush: created exclusively, never through a link, 0600.
    static std::optional<Error> writeUnsynced(const Path& file, std::string_view bytes) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return Error::posix(errno);
        const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        if (!written) return Error::posix(EIO);
        return std::nullopt;
    }

    // A location's last component, without the UUID of a staging name.
    static std::string shortName(const Path& location) {
        std::string name = location.filename().string();
        if (name.rfind(".threat-data.", 0) == 0 && name.size() > 36 + 13) name.resize(name.size() - 36);
        return name;
    }

    template <typename Step>
    std::optional<Error> run(const std::string& name, Step step) {
        names_.push_back(name);
        const bool here = ++steps_ == at_;
        if (here) struck_ = true;
        if (here && mode_ == Mode::exitBefore) ::_exit(0);
        if (here && mode_ == Mode::failBefore) return Error::posix(EIO);
        auto result = step();
        if (here && mode_ == Mode::exitAfter) ::_exit(0);
        if (here && mode_ == Mode::failAfter) return Error::posix(EIO);
        return result;
    }

    Mode mode_ = Mode::count;
    int at_ = 0;
    int steps_ = 0;
    bool struck_ = false;
    std::vector<std::string> names_;
};

class ThreatDataFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-threatdata-store-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        app = root / "app" / "Glintwatch";
        installed = app / "threat-data";
        lastKnownGood = app / "threat-data.last-known-good";
        seedDirectory = root / "share" / "threat-data-seed";
        fs::create_directories(app);
        fs::create_directories(seedDirectory.parent_path());
        fs::create_directories(root / "log");
        key = Ed25519::SigningKey::fromSeed(std::string(32, '\x2a'));
        ASSERT_TRUE(key);
        publicKey = Base64::encode(key->publicKey());
        clearLog();
    }

    void TearDown() override {
        Log::stop();
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    // The four list files of a test bundle; the known-bad domain names the version.
    static ThreatData::DataFiles listFiles(std::uint64_t version) {
        return {{"bad-domains.txt", "v" + std::to_string(version) + ".test\n"},
                {"shorteners.txt", "sho.rt\n"},
                {"brands.txt", "acme=acme.test\n"},
                {"public_suffix_list.dat", "test\n"}};
    }

    static std::string manifestFor(std::uint64_t version, std::chrono::sys_seconds date,
                                   const ThreatData::DataFiles& files) {
        std::string text = "{\"version\": \"" + std::to_string(version) + "\", \"date\": \"" +
                           ThreatData::formatManifestDate(date) + "\", \"key_id\": \"threat-1\", \"files\": {";
        bool first = true;
        for (const auto& [name, bytes] : files) {
            if (!first) text += ", ";
            first = false;
            text += "\"" + name + "\": {\"sha256\": \"" + sha256Hex(bytes) + "\", \"size\": " +
                    std::to_string(bytes.size()) + "}";
        }
        return text + "}}\n";
    }

    // A bundle of the version laid out by hand at directory (which must not exist yet).
    void placeBundle(const fs::path& directory, std::uint64_t version,
                     std::optional<std::chrono::sys_seconds> date = std::nullopt,
                     std::optional<ThreatData::DataFiles> files = std::nullopt) {
        const auto data = files ? *files : listFiles(version);
        const std::string manifest = manifestFor(version, date ? *date : dateOfVersion(version), data);
        ASSERT_TRUE(fs::create_directory(directory)) << directory;
        for (const auto& [name, bytes] : data) writeFile(directory / name, bytes);
        writeFile(directory / "manifest.json", manifest);
        writeFile(directory / "manifest.json.sig", Base64::encode(*key->sign(manifest)) + "\n");
    }

    // A candidate as the downloader hands it over: the list files alone in a directory, the
    // manifest bytes and the raw signature.
    struct Candidate {
        fs::path staged;
        std::string manifest;
        std::string signature;
    };
    Candidate candidate(std::uint64_t version, std::optional<std::chrono::sys_seconds> date = std::nullopt,
                        std::optional<ThreatData::DataFiles> files = std::nullopt) {
        const auto data = files ? *files : listFiles(version);
        Candidate result;
        result.staged = root / ("download-" + std::to_string(version) + "-" + std::to_string(++candidates_));
        fs::create_directory(result.staged);
        for (const auto& [name, bytes] : data) writeFile(result.staged / name, bytes);
        result.manifest = manifestFor(version, date ? *date : dateOfVersion(version), data);
        result.signature = *key->sign(result.manifest);
        return result;
    }

    // Changes one byte of a list file, so the bundle no longer verifies.
    static void damage(const fs::path& directory) {
        const fs::path file = directory / "bad-domains.txt";
        std::string bytes = readFile(file);
        bytes[0] = bytes[0] == 'w' ? 'x' : 'w';
        writeFile(file, bytes);
    }

    std::optional<std::uint64_t> verifiedVersion(const fs::path& directory) const {
        const auto bundle = ThreatData::verifiedInstalledBundle(directory, publicKey);
        if (!bundle) return std::nullopt;
        return bundle->manifest().version;
    }

    // Names in the application folder that look like staging directories of the bundle.
    std::vector<std::string> stagingLeftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(app)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".threat-data", 0) == 0) names.push_back(name);
        }
        return names;
    }

    // The log's threat-data lines since the last clearLog(), without their time stamps.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (const auto& line : Log::tail(200)) {
            const auto at = line.find("threat-data: ");
            if (at != std::string::npos) lines.push_back(line.substr(at));
        }
        return lines;
    }
    void clearLog() { Log::resetForTesting(root / "log" / ("Glintwatch-" + std::to_string(++logs_) + ".log")); }

    fs::path root;
    fs::path app;
    fs::path installed;
    fs::path lastKnownGood;
    fs::path seedDirectory;
    std::optional<Ed25519::SigningKey> key;
    std::string publicKey;

private:
    int candidates_ = 0;
    int logs_ = 0;
};

}  // namespace gw::testing
