// Random (version 4) UUIDs in their 36-character upper-case text form, used for temporary names.
#pragma once

#include <string>

namespace gw {

// For example "3F2504E0-4F89-41D3-9A0C-0305E82C3301": 8-4-4-4-12 upper-case hexadecimal digits.
std::string upperCaseUUID();

}  // namespace gw
