// One installed application ("gw-test-viewer", with a 32-pixel icon file of one colour) in a data
// folder of its own. A test file makes one at namespace scope, so it is named before GIO reads the
// folders.
#pragma once

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QtGlobal>

#include <filesystem>
#include <fstream>

namespace gw::test {

struct ViewerDesktopFolder {
    QTemporaryDir folder;
    explicit ViewerDesktopFolder(const QColor& iconColor) {
        const std::filesystem::path root = folder.path().toStdString();
        std::filesystem::create_directories(root / "applications");
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(iconColor);
        icon.save(QString::fromStdString((root / "viewer.png").string()));
        std::ofstream(root / "applications" / "gw-test-viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true\nIcon=" << (root / "viewer.png").string()
            << "\n";
        qputenv("XDG_DATA_HOME", folder.path().toUtf8());
        qputenv("XDG_DATA_DIRS", folder.path().toUtf8());
    }
};

}  // namespace gw::test
