// gw-engine rd [--icann] [--psl FILE] HOST...: the registrable domain of each host, "-" when it
// has none. Without --psl the built-in list answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "engine/PublicSuffixList.h"
#include "tools/gw-engine/Command.h"

namespace gw::tool {
namespace {

// The same bound the threat-data loader puts on the suffix list file.
constexpr off_t maxListBytes = 4 * 1024 * 1024;

std::optional<std::string> readList(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::cerr << "gw-engine rd: cannot open " << path << ": " << std::strerror(errno) << "\n";
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::cerr << "gw-engine rd: " << path << " is not a regular file\n";
        ::close(fd);
        return std::nullopt;
    }
    if (info.st_size > maxListBytes) {
        std::cerr << "gw-engine rd: " << path << " is larger than 4 MiB\n";
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::cerr << "gw-engine rd: cannot read " << path << ": " << std::strerror(errno) << "\n";
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > static_cast<size_t>(maxListBytes)) {
            std::cerr << "gw-engine rd: " << path << " is larger than 4 MiB\n";
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

int runRd(const std::vector<std::string>& args) {
    bool icannOnly = false;
    std::optional<std::string> listPath;
    std::vector<std::string> hosts;
    for (size_t i = 0; i < args.size(); ++i) {
        if (hosts.empty() && args[i] == "--icann") {
            icannOnly = true;
        } else if (hosts.empty() && args[i] == "--psl") {
            if (i + 1 >= args.size()) {
                std::cerr << "gw-engine rd: --psl needs a file\n";
                return 2;
            }
            listPath = args[++i];
        } else {
            hosts.push_back(args[i]);
        }
    }
    const auto inputs = inputsFrom(hosts);
    if (inputs.empty()) {
        std::cerr << "usage: gw-engine rd [--icann] [--psl FILE] HOST...\n";
        return 2;
    }
    std::optional<PublicSuffixList> loaded;
    if (listPath) {
        const auto text = readList(*listPath);
        if (!text) return 1;
        loaded = PublicSuffixList::parse(*text);
    }
    const PublicSuffixList& list = loaded ? *loaded : PublicSuffixList::fallback();
    for (const auto& input : inputs) {
        const auto domain = list.registrableDomain(input, icannOnly);
        std::cout << printable(input) << '\t' << (domain ? *domain : std::string("-")) << '\n';
    }
    return 0;
}

}  // namespace

GW_ENGINE_COMMAND("rd", "[--icann] [--psl FILE] HOST...   registrable domain, or - when none", runRd);

}  // namespace gw::tool
