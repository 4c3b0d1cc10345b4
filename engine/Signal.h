// One finding of the local checks about one link: its kind, a sentence for the user (localized
// when the signal is made) and the concrete evidence.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

struct Signal {
    // The integer values are stored in the link history and never change.
    enum class Kind : int {
        knownBad = 0,
        lookalikeBrand = 1,
        confusableCharacters = 2,
        userInfoTrick = 3,
        shortener = 4,
        ipHost = 5,
        embeddedDestination = 6,
    };

    // Every kind, in the order of their integer values.
    static constexpr std::array<Kind, 7> allKinds = {
        Kind::knownBad,  Kind::lookalikeBrand, Kind::confusableCharacters, Kind::userInfoTrick,
        Kind::shortener, Kind::ipHost,         Kind::embeddedDestination,
    };

    // The kind's name as written in code ("knownBad", "lookalikeBrand", …), for tools and logs.
    static std::string_view name(Kind kind);

    Kind kind;
    std::string explanation;
    std::optional<std::string> detail;

    bool operator==(const Signal&) const = default;
};

}  // namespace gw
