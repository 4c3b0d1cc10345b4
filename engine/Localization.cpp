#include "engine/Localization.h"

#include <atomic>

namespace gw::engine {

namespace {
std::atomic<Translator> installed{nullptr};
}

void setTranslator(Translator translator) { installed.store(translator, std::memory_order_release); }

std::string T(std::string_view english) {
    if (const Translator translate = installed.load(std::memory_order_acquire)) return translate(english);
    return std::string(english);
}

}  // namespace gw::engine
