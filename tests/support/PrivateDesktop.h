// Shared set-up of the end-to-end tests that run the real controller with its live environment and
// the windowed application's windows: a private desktop in a temporary folder and the
// application object. Header only, for the test programs that link the widgets.
#pragma once

#include <stdlib.h>

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/PrivateHome.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"

namespace gw::endtoend {

// A private home in `root` (HOME and the XDG folders), offscreen Qt on a 1440 × 900 laptop screen
// (where the main window's first size fits); the system's data and configuration folders empty
// ones of their own, no desktop settings program (PATH is root/bin) and no session bus, so nothing
// outside the sandbox is started.
inline void usePrivateDesktop(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    test::PrivateHome(root).use();
    for (const char* sub : {"sys", "sysconfig", "bin"}) fs::create_directories(root / sub);
    setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
    setenv("PATH", (root / "bin").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_CURRENT_DESKTOP");
    const fs::path screen = root / "offscreen-screen.json";
    std::ofstream(screen) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1440, "height": 900,)"
                             R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen.string()).c_str(), 1);
}

// The application as the windowed build runs it (it stays when its last window closes), with the
// fonts and icons the interface tests render with.
class WidgetsApplication {
public:
    explicit WidgetsApplication(std::string name) : name_(std::move(name)), application_(argc_, argv_) {
        QApplication::setQuitOnLastWindowClosed(false);
        Fonts::setFamilies(QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"));
        Symbols::setFolder(std::filesystem::path(GW_SHARE_DIR) / "icons");
    }
    WidgetsApplication(const WidgetsApplication&) = delete;
    WidgetsApplication& operator=(const WidgetsApplication&) = delete;

private:
    int argc_ = 1;
    std::string name_;
    char* argv_[2] = {name_.data(), nullptr};
    QApplication application_;
};

}  // namespace gw::endtoend
