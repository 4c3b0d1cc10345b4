// Decodes arbitrary bytes as a single-instance frame (what another local process sends to the
// running application); a frame that decodes must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/InstanceFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)gw::InstanceFrame::frameSize(bytes);
    if (auto frame = gw::InstanceFrame::decode(bytes)) {
        if (frame->encode() != bytes) std::abort();
    }
    return 0;
}
