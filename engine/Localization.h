// The engine's hook for user-facing sentences. The English text is the key and the default; the
// application installs a translator at start-up (before any engine call on another thread).
#pragma once

#include <string>
#include <string_view>

namespace gw::engine {

using Translator = std::string (*)(std::string_view english);

// Installs the translator; nullptr restores the English default.
void setTranslator(Translator translator);

// The translation of an English text, or the text itself.
std::string T(std::string_view english);

}  // namespace gw::engine
