// Shared set-up of the interface-kit tests: one QApplication per test program (offscreen, made on
// first use), DejaVu fonts, the build's icons, and an appearance source the test controls.
#pragma once

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <ostream>

#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace gw::test {

// An appearance source whose state the test sets; notify() plays a desktop change.
class FakeAppearanceSource final : public Appearance::SystemSource {
public:
    struct Shared {
        Appearance::SystemState state;
        std::function<void()> onChange;
    };
    explicit FakeAppearanceSource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Appearance::SystemState read() override { return shared_->state; }
    void watch(std::function<void()> onChange) override { shared_->onChange = std::move(onChange); }

private:
    std::shared_ptr<Shared> shared_;
};

inline QApplication& kitApp() {
    static int argc = 1;
    static char name[] = "kit-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // A test on a desktop of its own (ManagedDesktop) has made its application already.
        auto* made = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!made) {
            // A test that needs another offscreen screen names its own configuration first.
            if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QStringLiteral("offscreen"))) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
            made = new QApplication(argc, argv);
        }
        Fonts::setFamilies(QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"));
        Symbols::setFolder(std::filesystem::path(GW_SHARE_DIR) / "icons");
        return made;
    }();
    return *app;
}

// Names an offscreen screen of the given size for the application kitApp() makes; call it before the
// first kitApp() of the program.
inline void useOffscreenScreen(int width, int height) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("screen.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                  R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                       .arg(width)
                       .arg(height)
                       .toUtf8());
        file.close();
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toUtf8());
}

// A fixture's base for window geometry: a 1440 × 900 laptop screen, named before the application
// is made.
struct LaptopScreen {
    LaptopScreen() {
        useOffscreenScreen(1440, 900);
        kitApp();
    }
};

// Makes the shared appearance follow a state the caller controls; returns the control.
inline std::shared_ptr<FakeAppearanceSource::Shared> controlAppearance(Appearance::SystemState state = {}) {
    kitApp();
    auto shared = std::make_shared<FakeAppearanceSource::Shared>();
    shared->state = state;
    Appearance::shared().setOverride(Appearance::Override::system);
    Appearance::shared().setSystemSource(std::make_unique<FakeAppearanceSource>(shared));
    return shared;
}

// Shows a top-level widget and makes it the active window.
inline void showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
}

}  // namespace gw::test
