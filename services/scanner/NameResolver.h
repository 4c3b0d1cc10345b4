// Resolves one host name with c-ares and keeps every answer with its time to live. The broker
// asks it once per name and visit; what it answers is what the broker checks and connects to.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/scanner/AddressPolicy.h"

namespace gw::scanner {

struct ResolvedAddress {
    NetworkAddress address;
    std::uint32_t ttlSeconds = 0;
};

class NameResolver {
public:
    // servers: "host:port" texts; empty means the system's resolver configuration.
    explicit NameResolver(std::vector<std::string> servers = {}, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Both families; nothing when the name does not resolve within the time limit. The answers
    // come in the order c-ares gives, without repeats.
    std::optional<std::vector<ResolvedAddress>> resolve(const std::string& hostname) const;

private:
    std::vector<std::string> servers_;
    std::chrono::milliseconds timeout_;
};

}  // namespace gw::scanner
