#include "ui/main/MainSection.h"

#include <array>

namespace gw::MainSections {

namespace {

struct Row {
    MainSection section;
    std::string_view raw;
    const char* symbol;
};

constexpr std::array<Row, 6> rows = {{
    {MainSection::dashboard, "dashboard", "house"},
    {MainSection::activity, "activity", "list.bullet"},
    {MainSection::trustedSites, "trustedSites", "checkmark.shield"},
    {MainSection::cloudCheck, "cloudCheck", "cloud"},
    {MainSection::settings, "settings", "gearshape"},
    {MainSection::about, "about", "info.circle"},
}};

const Row& row(MainSection section) {
    for (const Row& candidate : rows) {
        if (candidate.section == section) return candidate;
    }
    return rows.front();
}

}  // namespace

std::string_view rawValue(MainSection section) { return row(section).raw; }

std::optional<MainSection> fromRawValue(std::string_view text) {
    for (const Row& candidate : rows) {
        if (candidate.raw == text) return candidate.section;
    }
    return std::nullopt;
}

QString symbol(MainSection section) { return QString::fromLatin1(row(section).symbol); }

}  // namespace gw::MainSections
