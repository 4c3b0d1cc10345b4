// gw-engine check [--lists DIR] [--hold-shorteners] [--trusted FILE] [--explain] URL...: the verdict
// on each link, one line each:
//   open<TAB><TAB>url
//   hold<TAB>kind,kind,...<TAB>url        (kinds in display order)
//   refused<TAB><TAB>text                 (not a web link)
// With --explain each signal follows its hold line as <TAB>explanation<TAB>detail.
// Without --lists the empty threat lists apply; --trusted reads one domain per line ("#" starts a
// comment line) and allows the trusted-site bypass.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/DissectedURL.h"
#include "engine/ThreatLists.h"
#include "engine/TrustQuery.h"
#include "engine/Verdict.h"
#include "engine/WebURL.h"
#include "tools/gw-engine/Command.h"

namespace gw::tool {
namespace {

// The bounds the threat-data loader puts on the files of a bundle.
constexpr off_t maxDomainFileBytes = 8 * 1024 * 1024;
constexpr off_t maxSuffixFileBytes = 4 * 1024 * 1024;
constexpr off_t maxTrustedFileBytes = 8 * 1024 * 1024;

// A regular file of at most limit bytes; nothing (with a message) otherwise.
std::optional<std::string> readFile(const std::string& path, off_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::cerr << "gw-engine check: cannot open " << path << ": " << std::strerror(errno) << "\n";
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
        std::cerr << "gw-engine check: " << path << " is not a regular file of at most " << limit << " bytes\n";
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::cerr << "gw-engine check: cannot read " << path << ": " << std::strerror(errno) << "\n";
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (static_cast<off_t>(text.size()) > limit) {
            std::cerr << "gw-engine check: " << path << " grew beyond " << limit << " bytes\n";
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

std::optional<ThreatLists> loadLists(const std::string& folder) {
    ThreatData::DataFiles files;
    for (const char* name : {"bad-domains.txt", "shorteners.txt", "brands.txt", "public_suffix_list.dat"}) {
        const bool suffixes = std::string_view(name) == "public_suffix_list.dat";
        auto bytes = readFile(folder + "/" + name, suffixes ? maxSuffixFileBytes : maxDomainFileBytes);
        if (!bytes) return std::nullopt;
        files[name] = std::move(*bytes);
    }
    auto lists = ThreatData::parseLists(files, "local", std::nullopt);
    if (!lists) std::cerr << "gw-engine check: the lists in " << folder << " were refused\n";
    return lists;
}

class FileTrust final : public TrustQuery {
public:
    bool contains(std::string_view domain) const override { return domains_.find(domain) != domains_.end(); }
    void add(std::string domain) { domains_.insert(std::move(domain)); }

private:
    std::set<std::string, std::less<>> domains_;
};

// One domain per line, canonicalised; blank lines and "#" comment lines are skipped, and so is a
// line that is not a usable host (reported).
std::optional<FileTrust> loadTrusted(const std::string& path) {
    const auto text = readFile(path, maxTrustedFileBytes);
    if (!text) return std::nullopt;
    FileTrust trust;
    std::size_t start = 0;
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (auto domain = DissectedURL::canonicalASCIIHost(line)) {
            trust.add(std::move(*domain));
        } else {
            std::cerr << "gw-engine check: skipped trusted line " << printable(line) << "\n";
        }
    }
    return trust;
}

constexpr const char* usage =
    "usage: gw-engine check [--lists DIR] [--hold-shorteners] [--trusted FILE] [--explain] URL...\n";

int runCheck(const std::vector<std::string>& args) {
    std::optional<std::string> listsFolder;
    std::optional<std::string> trustedFile;
    bool holdShorteners = false;
    bool explain = false;
    std::size_t next = 0;
    for (; next < args.size(); ++next) {
        const std::string& arg = args[next];
        if ((arg == "--lists" || arg == "--trusted") && next + 1 < args.size()) {
            (arg == "--lists" ? listsFolder : trustedFile) = args[++next];
        } else if (arg == "--hold-shorteners") {
            holdShorteners = true;
        } else if (arg == "--explain") {
            explain = true;
        } else if (arg == "--") {
            ++next;
            break;
        } else if (arg.starts_with("--")) {
            std::cerr << usage;
            return 2;
        } else {
            break;
        }
    }
    const auto inputs = inputsFrom(std::vector<std::string>(args.begin() + static_cast<long>(next), args.end()));
    if (inputs.empty()) {
        std::cerr << usage;
        return 2;
    }

    std::optional<ThreatLists> loaded;
    if (listsFolder) {
        loaded = loadLists(*listsFolder);
        if (!loaded) return 2;
    }
    const ThreatLists& lists = loaded ? *loaded : ThreatLists::empty();
    std::optional<FileTrust> trust;
    if (trustedFile) {
        trust = loadTrusted(*trustedFile);
        if (!trust) return 2;
    }
    const FileTrust noTrust;

    for (const auto& input : inputs) {
        const auto link = WebURL::parse(input);
        if (!link) {
            std::cout << "refused\t\t" << printable(input) << '\n';
            continue;
        }
        const DissectedURL dissected = DissectedURL::dissect(*link, lists.psl());
        const auto signals =
            Verdict::decide(dissected, trust ? *trust : noTrust, lists, holdShorteners, trust.has_value());
        if (!signals) {
            std::cout << "open\t\t" << printable(input) << '\n';
            continue;
        }
        std::string kinds;
        for (const Signal& signal : *signals) {
            if (!kinds.empty()) kinds += ',';
            kinds += Signal::name(signal.kind);
        }
        std::cout << "hold\t" << kinds << '\t' << printable(input) << '\n';
        if (explain) {
            for (const Signal& signal : *signals) {
                std::cout << '\t' << printable(signal.explanation) << '\t' << printable(signal.detail.value_or(""))
                          << '\n';
            }
        }
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}

}  // namespace

GW_ENGINE_COMMAND("check",
                  "[--lists DIR] [--hold-shorteners] [--trusted FILE] [--explain] URL...   "
                  "open, hold with the signal kinds, or refused",
                  runCheck);

}  // namespace gw::tool
