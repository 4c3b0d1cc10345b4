#include "platform/DesktopExec.h"

#include <glib.h>

#include <memory>

namespace gw::DesktopExec {

namespace {

struct GFreeStrv {
    void operator()(gchar** list) const { g_strfreev(list); }
};

bool takesLink(char code) {
    return code == 'u' || code == 'U' || code == 'f' || code == 'F';
}

}  // namespace

std::optional<std::vector<std::string>> expand(std::string_view exec, const Fields& fields) {
    // GLib's splitter reads the same quoting the Desktop Entry rules define (and GIO uses it for
    // the same purpose); it never runs anything.
    const std::string line(exec);
    if (line.find('\0') != std::string::npos) return std::nullopt;
    gchar** raw = nullptr;
    if (!g_shell_parse_argv(line.c_str(), nullptr, &raw, nullptr)) return std::nullopt;
    const std::unique_ptr<gchar*, GFreeStrv> words(raw);

    std::vector<std::string> argv;
    bool linkPlaced = false;
    for (gchar** word = words.get(); *word != nullptr; ++word) {
        const std::string_view text = *word;
        if (text == "%i") {
            if (!fields.icon.empty()) {
                argv.emplace_back("--icon");
                argv.push_back(fields.icon);
            }
            continue;
        }
        std::string out;
        bool onlyCodes = !text.empty();
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%' || i + 1 == text.size()) {
                out.push_back(text[i]);
                onlyCodes = false;
                continue;
            }
            const char code = text[++i];
            if (takesLink(code)) {
                // One link: the first list code takes it, any later one expands to nothing.
                if (!linkPlaced) out += fields.link;
                linkPlaced = true;
            } else if (code == 'c') {
                out += fields.name;
            } else if (code == 'k') {
                out += fields.entryFile;
            } else if (code == '%') {
                out.push_back('%');
                onlyCodes = false;
            }
        }
        if (out.empty() && onlyCodes) continue;
        argv.push_back(std::move(out));
    }
    if (argv.empty()) return std::nullopt;
    if (!linkPlaced) argv.push_back(fields.link);
    return argv;
}

}  // namespace gw::DesktopExec
