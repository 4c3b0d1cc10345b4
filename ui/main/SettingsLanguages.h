// The languages the settings pane offers: the installed string tables and their display names.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace gw {

namespace SettingsLanguages {
// Whether a code has the shape of a BCP 47 language tag ("de", "pt-BR", "zh-Hant").
bool isLanguageTag(const std::string& code);
// The languages of the installed string tables (glintwatch_<code>.qm, "_" read as "-"), codes of
// another shape left out, unsorted.
std::vector<std::string> installed(const std::filesystem::path& translationsFolder);
// "Native (Local)" when both names are known and differ (case ignored), else the native name, else
// the local one, else the code.
QString displayName(const std::string& code);
}  // namespace SettingsLanguages

}  // namespace gw
