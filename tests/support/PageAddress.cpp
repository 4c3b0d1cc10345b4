#include "tests/support/PageAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace gw::test {

namespace {

// Blocks other tests use as they are: 127.0/16 and 127.1/16 (callers, the site and scanner
// under test), 127.9-10 and 127.52-53 (pages of fixed address), 127.100-127.105 and 127.250
// (crowds of callers), 127.255 (the last block). Pages take one of those between.
constexpr int firstBlock = 110;
constexpr int lastBlock = 249;

std::string claimBlock() {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> block(firstBlock, lastBlock);
    for (int tries = 0; tries < 200; ++tries) {
        const int n = block(pick);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in claim{};
        claim.sin_family = AF_INET;
        claim.sin_port = htons(443);
        const std::string prefix = "127." + std::to_string(n) + ".";
        ::inet_pton(AF_INET, (prefix + "255.254").c_str(), &claim.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&claim), sizeof claim) == 0) return prefix;  // held until exit
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) throw std::runtime_error(std::string("no block of page addresses: ") + std::strerror(error));
    }
    throw std::runtime_error("no block of page addresses is free");
}

}  // namespace

std::string pageAddress(std::string_view rest) {
    static const std::string block = claimBlock();
    return block + std::string(rest);
}

}  // namespace gw::test
