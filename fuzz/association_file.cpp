// Editing the user's association list (any text a user or another program left there): a text
// GLib's key-file reader refuses is never taken; one it accepts comes back byte for byte, and naming
// a default leaves a list GLib still reads, that names the default first for both web types, and in
// which every other key of every group reads as it did. Taking an application out leaves a list GLib
// reads in which no default or added association lists it, every key that did not list it reads as
// it did, and a list that never named it byte for byte. Of a text GLib refuses, the line named as
// the one GLib stops at is one: the lines before it pass, the run up to it does not. The default
// named is the one xdg-utils read too.
#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/AssociationFile.h"
#include "platform/XdgUtilsDefault.h"

namespace {

const std::string desktopID = "fuzz.desktop";
const std::string types[] = {"x-scheme-handler/http", "x-scheme-handler/https"};

using Keys = std::map<std::pair<std::string, std::string>, std::string>;

// Every key's value as GLib reads it; false when GLib refuses the text.
bool readKeys(std::string_view text, Keys& keys) {
    GKeyFile* file = g_key_file_new();
    const bool loaded = text.find('\0') == std::string_view::npos &&
                        g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr);
    if (loaded) {
        gchar** groups = g_key_file_get_groups(file, nullptr);
        for (gchar** group = groups; *group != nullptr; ++group) {
            gchar** names = g_key_file_get_keys(file, *group, nullptr, nullptr);
            for (gchar** name = names; names != nullptr && *name != nullptr; ++name) {
                gchar* value = g_key_file_get_value(file, *group, *name, nullptr);
                keys[{*group, *name}] = value != nullptr ? value : "";
                g_free(value);
            }
            g_strfreev(names);
        }
        g_strfreev(groups);
    }
    g_key_file_free(file);
    return loaded;
}

// The items of a key's list as GLib reads them; nothing when GLib cannot read the value as a list
// (an invalid escape or invalid UTF-8), which GIO passes over and the editor may still edit.
std::optional<std::vector<std::string>> listed(std::string_view text, const std::string& group,
                                               const std::string& key) {
    std::optional<std::vector<std::string>> items;
    GKeyFile* file = g_key_file_new();
    if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar** values = g_key_file_get_string_list(file, group.c_str(), key.c_str(), nullptr, nullptr);
        if (values != nullptr || !g_key_file_has_key(file, group.c_str(), key.c_str(), nullptr)) {
            items.emplace();
            for (gchar** value = values; values != nullptr && *value != nullptr; ++value)
                items->emplace_back(*value);
        }
        g_strfreev(values);
    }
    g_key_file_free(file);
    return items;
}

bool listsID(const std::optional<std::vector<std::string>>& items) {
    return items && std::find(items->begin(), items->end(), desktopID) != items->end();
}

bool removable(const std::pair<std::string, std::string>& key) {
    return key.first == "Default Applications" || key.first == "Added Associations";
}

// Takes the ID out of `text` and checks what GLib reads afterwards against what it read before.
void checkRemoval(std::string_view text, const Keys& before) {
    auto file = gw::AssociationFile::parse(text);
    if (!file) __builtin_trap();
    file->removeApplication(desktopID);
    const std::string edited = file->text();
    Keys after;
    if (!readKeys(edited, after)) __builtin_trap();
    bool named = false;
    for (const auto& [key, value] : before) {
        const auto items = listed(text, key.first, key.second);
        const bool lists = removable(key) && (listsID(items) || !items);
        named = named || lists;
        if (!lists) {
            const auto kept = after.find(key);
            if (kept == after.end() || kept->second != value) __builtin_trap();
            continue;
        }
        const auto now = listed(edited, key.first, key.second);
        if (listsID(now)) __builtin_trap();
        if (!items) continue;
        std::vector<std::string> others = *items;
        std::erase(others, desktopID);
        if (!others.empty() && now != others) __builtin_trap();
    }
    for (const auto& [key, value] : after) {
        if (removable(key) && listsID(listed(edited, key.first, key.second))) __builtin_trap();
    }
    if (!named && edited.find(desktopID) == std::string::npos && edited != text) __builtin_trap();
}

bool changedByTheSet(const std::pair<std::string, std::string>& key) {
    for (const std::string& type : types) {
        if (key.second == type &&
            (key.first == "Default Applications" || key.first == "Added Associations" ||
             key.first == "Removed Associations")) {
            return true;
        }
    }
    return false;
}

// A line xdg-utils take for the [Default Applications] heading that GLib reads as another group.
bool headingReadTwoWays(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        std::string_view line = text.substr(at, (newline == std::string_view::npos ? text.size() : newline) - at);
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        if (!line.starts_with("[Default Applications]")) continue;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t close = line.rfind(']');
        if (line.substr(1, close - 1) != "Default Applications") return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Keys before;
    const bool readable = readKeys(text, before);
    auto file = gw::AssociationFile::parse(text);
    if (file.has_value() != readable) __builtin_trap();
    // Every line said to name the ID holds it, in order, within the text.
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    std::size_t previous = 0;
    for (const std::size_t named : gw::AssociationFile::linesNaming(text, desktopID)) {
        if (named <= previous || named > lines) __builtin_trap();
        std::size_t start = 0;
        for (std::size_t n = 1; n < named; ++n) start = text.find('\n', start) + 1;
        if (text.substr(start, text.find('\n', start) - start).find(desktopID) == std::string_view::npos) __builtin_trap();
        previous = named;
    }
    std::string refused;
    const std::size_t line = gw::AssociationFile::refusedLine(text, &refused);
    if ((line == 0) != readable) __builtin_trap();
    if (!file) {
        // The lines before it, and the line itself, as they lie in the text.
        std::size_t start = 0;
        for (std::size_t n = 1; n < line; ++n) start = text.find('\n', start) + 1;
        const std::size_t end = text.find('\n', start);
        const std::size_t through = end == std::string_view::npos ? text.size() : end + 1;
        if (!gw::AssociationFile::parse(text.substr(0, start))) __builtin_trap();
        if (gw::AssociationFile::parse(text.substr(0, through))) __builtin_trap();
        if (text.substr(start, refused.size()) != refused) __builtin_trap();
        return 0;
    }
    if (file->text() != text) __builtin_trap();
    checkRemoval(text, before);

    file->makeDefault({types[0], types[1]}, desktopID);
    const std::string edited = file->text();
    Keys after;
    if (!readKeys(edited, after)) __builtin_trap();
    for (const auto& [key, value] : before) {
        if (changedByTheSet(key)) continue;
        const auto kept = after.find(key);
        if (kept == after.end() || kept->second != value) __builtin_trap();
    }
    for (const std::string& type : types) {
        const auto named = after.find({"Default Applications", type});
        if (named == after.end() || named->second.substr(0, desktopID.size()) != desktopID) __builtin_trap();
        const auto added = after.find({"Added Associations", type});
        if (added == after.end() || added->second.substr(0, desktopID.size() + 1) != desktopID + ";") __builtin_trap();
        // xdg-utils read the same default, unless a heading they take for the defaults is another
        // group to GLib ("[Default Applications]]"), which no edit of the type's lines can change.
        const auto xdg = gw::XdgUtilsDefault::lineIn(edited, type);
        if ((!xdg || xdg->value != desktopID) && !headingReadTwoWays(edited)) __builtin_trap();
    }
    // Named the default without an association: no Added line changes.
    if (auto only = gw::AssociationFile::parse(text)) {
        only->makeDefault({types[0], types[1]}, desktopID, false);
        Keys defaulted;
        if (!readKeys(only->text(), defaulted)) __builtin_trap();
        for (const std::string& type : types) {
            const auto named = defaulted.find({"Default Applications", type});
            if (named == defaulted.end() || named->second.substr(0, desktopID.size()) != desktopID) __builtin_trap();
            const auto was = before.find({"Added Associations", type});
            const auto is = defaulted.find({"Added Associations", type});
            if ((was == before.end()) != (is == defaulted.end())) __builtin_trap();
            if (was != before.end() && was->second != is->second) __builtin_trap();
        }
    }
    // A second set changes nothing.
    auto again = gw::AssociationFile::parse(edited);
    if (!again) __builtin_trap();
    again->makeDefault({types[0], types[1]}, desktopID);
    if (again->text() != edited) __builtin_trap();
    checkRemoval(edited, after);
    return 0;
}
