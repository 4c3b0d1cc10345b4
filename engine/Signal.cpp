#include "engine/Signal.h"

namespace gw {

std::string_view Signal::name(Kind kind) {
    switch (kind) {
    case Kind::knownBad: return "knownBad";
    case Kind::lookalikeBrand: return "lookalikeBrand";
    case Kind::confusableCharacters: return "confusableCharacters";
    case Kind::userInfoTrick: return "userInfoTrick";
    case Kind::shortener: return "shortener";
    case Kind::ipHost: return "ipHost";
    case Kind::embeddedDestination: return "embeddedDestination";
    }
    return "unknown";
}

}  // namespace gw
