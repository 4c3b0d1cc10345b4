#include "engine/Localization.h"

#include <atomic>
#include <cstddef>

namespace gw::engine {

namespace {
std::atomic<Translator> installed{nullptr};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

void setTranslator(Translator translator) { installed.store(translator, std::memory_order_release); }

std::string T(std::string_view english) {
    if (const Translator translate = installed.load(std::memory_order_acquire)) return translate(english);
    return std::string(english);
}

std::string TF(std::string_view english, std::initializer_list<std::string_view> args) {
    // Without a translator the English text is the format, read in place.
    const Translator translate = installed.load(std::memory_order_acquire);
    const std::string translated = translate ? translate(english) : std::string();
    const std::string_view format = translate ? std::string_view(translated) : english;
    const std::string_view* const list = args.begin();
    const std::size_t count = args.size();

    std::size_t length = format.size();
    for (const std::string_view arg : args) length += arg.size();
    std::string out;
    out.reserve(length);
    std::size_t next = 0;  // the argument "%@" takes
    std::size_t i = 0;
    while (i < format.size()) {
        const std::size_t percent = format.find('%', i);
        if (percent == std::string_view::npos || percent + 1 >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, percent - i));
        i = percent;
        if (format[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        if (format[i + 1] == '@') {
            if (next < count) {
                out.append(list[next++]);
            } else {
                out.append("%@");
            }
            i += 2;
            continue;
        }
        // Positional: "%" digits "$@".
        std::size_t j = i + 1;
        std::size_t position = 0;
        while (j < format.size() && isDigit(format[j]) && position < 1000) {
            position = position * 10 + static_cast<std::size_t>(format[j] - '0');
            ++j;
        }
        if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@' && position >= 1 &&
            position <= count) {
            out.append(list[position - 1]);
            i = j + 2;
            continue;
        }
        out.push_back('%');
        ++i;
    }
    return out;
}

}  // namespace gw::engine
