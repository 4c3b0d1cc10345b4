// Expanding the Exec line of a desktop entry (text read from any installed desktop file) for one
// link, on the road a hand-off takes: the input is read as a whole desktop entry by GIO, as the
// entries of installed browsers are, and its Exec line is expanded with the entry's own name, icon
// and file; input that is not an entry is expanded as a bare Exec line. Whatever the text holds, an
// expansion is never empty and the link stays whole: it appears in one argument, unsplit.
#include <gio/gdesktopappinfo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/DesktopExec.h"

namespace {

const std::string hostileLink = "https://example.com/a b?\"q\"=$(x)`y`|z;%u%%'";

void expandAndCheck(std::string_view exec, const gw::DesktopExec::Fields& fields) {
    const auto argv = gw::DesktopExec::expand(exec, fields);
    if (!argv) return;
    if (argv->empty()) __builtin_trap();
    bool whole = false;
    for (const std::string& argument : *argv) whole = whole || argument.find(fields.link) != std::string::npos;
    if (!whole) __builtin_trap();
}

// The entry's Exec line as GIO reads it (its escapes undone), with the entry's Name and Icon.
void expandEntry(std::string_view text) {
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        if (GDesktopAppInfo* entry = g_desktop_app_info_new_from_keyfile(keys)) {
            GAppInfo* info = G_APP_INFO(entry);
            gw::DesktopExec::Fields fields{hostileLink, "", "", "/usr/share/applications/fuzzed.desktop"};
            if (const char* name = g_app_info_get_name(info)) fields.name = name;
            if (char* icon = g_desktop_app_info_get_string(entry, G_KEY_FILE_DESKTOP_KEY_ICON)) {
                fields.icon = icon;
                g_free(icon);
            }
            if (const char* exec = g_app_info_get_commandline(info)) expandAndCheck(exec, fields);
            g_object_unref(entry);
        }
    }
    g_key_file_free(keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find("[Desktop Entry]") != std::string_view::npos) {
        expandEntry(text);
        return 0;
    }
    // A bare Exec line; the fields themselves come from a line after it when there is one.
    const std::size_t end = text.find('\n');
    gw::DesktopExec::Fields fields{hostileLink, "icon", "Name %u", "/e.desktop"};
    if (end != std::string_view::npos) {
        const std::string_view rest = text.substr(end + 1);
        const std::size_t split = rest.find('\t');
        fields.name = std::string(rest.substr(0, split));
        fields.icon = split == std::string_view::npos ? std::string() : std::string(rest.substr(split + 1));
    }
    expandAndCheck(text.substr(0, end), fields);
    return 0;
}
