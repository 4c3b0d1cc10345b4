// Marketing names of the platform maker's computer models, and the model of this computer as its
// firmware reports it (/sys/class/dmi/id/product_name). An Apple computer running Linux reports
// its model identifier there (e.g. "MacBookPro15,1"); other makers report a product name, which
// is shown as it stands. Serial numbers and UUIDs are never read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace gw {

class MacModel {
public:
    using Entry = std::pair<std::string_view, std::string_view>;  // identifier, marketing name

    // The 72 known identifiers with their names, in declared order.
    static std::span<const Entry> names();

    // "<name> [<identifier>]" for a known identifier (exact, case-sensitive match), otherwise the
    // identifier unchanged.
    static std::string describe(std::string_view identifier);

    static constexpr const char* productNameFile = "/sys/class/dmi/id/product_name";
    static constexpr std::size_t maximumProductNameBytes = 256;

    // The model text of the file: a regular file (not a symbolic link) of at most 256 bytes,
    // trimmed of surrounding white space, valid UTF-8 without control characters, not empty.
    // Absent otherwise.
    static std::optional<std::string> readIdentifier(const std::filesystem::path& file = productNameFile);

    // describe() of this computer's model, absent when the firmware does not say.
    static std::optional<std::string> current();
};

}  // namespace gw
