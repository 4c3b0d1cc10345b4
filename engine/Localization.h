// The engine's hook for user-facing sentences. The English text is the key and the default; the
// application installs a translator at start-up (before any engine call on another thread).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace gw::engine {

using Translator = std::string (*)(std::string_view english);

// Installs the translator; nullptr restores the English default.
void setTranslator(Translator translator);

// The translation of an English text, or the text itself.
std::string T(std::string_view english);

// The translation of an English text with text arguments put in place of its placeholders:
// "%@" takes the next argument in turn, "%1$@", "%2$@"… the argument at that position (from 1),
// and "%%" gives "%". A placeholder without a matching argument, or any other "%" sequence, is
// copied as it stands; extra arguments are ignored. Arguments are inserted after translation and
// are never read as placeholders themselves.
std::string TF(std::string_view english, std::initializer_list<std::string_view> args);

}  // namespace gw::engine
