// The Cloud Check answer reader, on any body, against the domain the check sent under the
// built-in suffix list. It must answer a result or unexpectedResponse and never throw; a result
// must keep the bounds the reader promises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "online/cloudcheck/CloudCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const gw::CloudCheck::Answer answer =
        gw::CloudCheck::parseResult(body, "example.co.uk", gw::PublicSuffixList::fallback());
    if (answer.result) {
        const gw::CloudCheck::Result& result = *answer.result;
        if (result.registrableDomain != "example.co.uk") __builtin_trap();
        if (result.notes.empty() || result.notes.size() > 3) __builtin_trap();
        if (result.domainAgeDays && (*result.domainAgeDays < 0 || *result.domainAgeDays > 100000)) __builtin_trap();
    } else if (answer.error.kind != gw::CloudCheck::CheckError::Kind::unexpectedResponse) {
        __builtin_trap();
    }
    return 0;
}
