// Lower-case hexadecimal, two digits a byte: how digests are spelled in manifests, store keys and
// pinned values.
#pragma once

#include <string>
#include <string_view>

namespace gw::Hex {

std::string lower(std::string_view bytes);

}  // namespace gw::Hex
