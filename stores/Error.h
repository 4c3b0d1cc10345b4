// The error value of file and network failures: a domain and a numeric code, nothing else.
// Logs show errors only as "<domain>#<code>" (Log::errorShape), a system error with its errno name.
#pragma once

#include <string>

namespace gw {

struct Error {
    std::string domain;
    long long code = 0;

    static constexpr const char* posixDomain = "NSPOSIXErrorDomain";
    static constexpr const char* fileDomain = "NSCocoaErrorDomain";

    // File-error codes of the file domain.
    static constexpr long long fileNoSuchFile = 4;
    static constexpr long long fileReadNoPermission = 257;
    static constexpr long long fileReadNoSuchFile = 260;
    static constexpr long long fileWriteUnknown = 512;
    static constexpr long long fileWriteNoPermission = 513;
    static constexpr long long fileWriteInvalidFileName = 514;

    static Error posix(int errnoValue) { return Error{posixDomain, errnoValue}; }
    static Error file(long long code) { return Error{fileDomain, code}; }

    bool operator==(const Error&) const = default;
};

}  // namespace gw
