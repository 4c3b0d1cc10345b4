// gw-shots SCENE [--dark] [--high-contrast] [--scale N] --out FILE.png
// Renders a scene of the interface with made-up data on the offscreen platform and writes it as
// a PNG. Fonts are pinned to DejaVu Sans and DejaVu Sans Mono so images do not depend on the desktop.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "stores/Localization.h"
#include "tools/gw-shots/Scene.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"

namespace gw::shots {

std::map<std::string, SceneInfo>& scenes() {
    static std::map<std::string, SceneInfo> table;
    return table;
}

namespace {

// The appearance the command line asks for, whatever the desktop says.
class FixedSource final : public Appearance::SystemSource {
public:
    explicit FixedSource(Appearance::SystemState state) : state_(state) {}
    Appearance::SystemState read() override { return state_; }
    void watch(std::function<void()>) override {}

private:
    Appearance::SystemState state_;
};

int usage() {
    std::cerr << "usage: gw-shots SCENE [--dark] [--high-contrast] [--scale 1|2|3] --out FILE.png\n";
    for (const auto& [name, info] : scenes()) std::cerr << "  " << name << "  " << info.description << "\n";
    return 2;
}

}  // namespace

}  // namespace gw::shots

int main(int argc, char** argv) {
    using namespace gw::shots;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || scenes().find(args[0]) == scenes().end()) return usage();
    const std::string sceneName = args[0];
    bool dark = false;
    bool highContrast = false;
    std::string out;
    std::string scale = "2";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--dark") {
            dark = true;
        } else if (args[i] == "--high-contrast") {
            highContrast = true;
        } else if (args[i] == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else if (args[i] == "--scale" && i + 1 < args.size()) {
            scale = args[++i];
            if (scale != "1" && scale != "2" && scale != "3") return usage();
        } else {
            return usage();
        }
    }
    if (out.empty()) return usage();

    // Offscreen, at the chosen scale, before the application object exists, on a screen of a
    // common laptop's size (1440 × 900 points, unless the scene names another) so windows are
    // placed and sized as a user sees them.
    QTemporaryDir screenFolder;
    const QString screenFile = screenFolder.filePath(QStringLiteral("screen.json"));
    QFile file(screenFile);
    if (!screenFolder.isValid() || !file.open(QIODevice::WriteOnly)) {
        std::cerr << "gw-shots: could not describe the offscreen screen\n";
        return 1;
    }
    const int factor = std::stoi(scale);
    file.write(QStringLiteral(R"({"screens": [{"name": "gw-shots", "x": 0, "y": 0, "width": %1, "height": %2,)"
                              R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(scenes().at(sceneName).screenWidth * factor)
                   .arg(scenes().at(sceneName).screenHeight * factor)
                   .toUtf8());
    file.close();
    const std::string platform = "offscreen:configfile=" + screenFile.toStdString();
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    ::setenv("QT_SCALE_FACTOR", scale.c_str(), 1);
    QApplication app(argc, argv);
    gw::L10n::installForApplication();
    gw::Fonts::setFamilies(QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"));
    gw::Appearance::shared().setSystemSource(
        std::make_unique<FixedSource>(gw::Appearance::SystemState{dark, highContrast}));

    SceneBuild scene = scenes().at(sceneName).build();
    if (!scene.widget) {
        std::cerr << "gw-shots: the scene " << sceneName << " built nothing\n";
        return 1;
    }
    scene.widget->show();
    QApplication::processEvents();
    if (scene.afterShow) scene.afterShow();
    QApplication::processEvents();
    const QPixmap image = scene.widget->grab();
    if (image.isNull() || !image.save(QString::fromStdString(out), "PNG")) {
        std::cerr << "gw-shots: could not write " << out << "\n";
        return 1;
    }
    std::cout << out << "\n";
    return 0;
}
