// gw-shots about-notices and about-notices-unreadable: the third-party notices in Glintwatch's own
// window, and the same window when the notices file cannot be read.
#include <memory>

#include "tools/gw-shots/Scene.h"
#include "ui/main/AboutPane.h"
#include "ui/main/NoticesWindow.h"

namespace {

gw::shots::SceneBuild notices(const std::filesystem::path& file) {
    gw::shots::SceneBuild build;
    build.widget = std::make_unique<gw::NoticesWindow>(file);
    return build;
}

}  // namespace

GW_SHOTS_SCENE("about-notices", "About › View Notices: the notices in a window of their own", [] {
    return notices(gw::AboutPane::acknowledgementsFile().value_or("/nonexistent/Acknowledgements.txt"));
});
GW_SHOTS_SCENE("about-notices-unreadable", "About › View Notices when the notices file cannot be read",
               [] { return notices("/usr/share/glintwatch/Acknowledgements.txt"); });
