// The windows as a screen reader meets them, in this test program: a private X server and session
// bus, Qt's AT-SPI bridge on, and the test reading and pressing through the accessibility bus the
// way Orca does. Without Xvfb, dbus-daemon or at-spi2-core the tests say so and skip.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/ui/kit/AtSpiDesktop.h"
#include "tests/ui/main/AllSectionsWindow.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/main/MainWindow.h"

namespace gw {

// One desktop and one application for the whole program: Qt's bridge is set up once per process.
// The X server and the session bus end with the program.
struct ReaderDesktop {
    test::AtSpiDesktop desktop;
    std::optional<std::string> unavailable;
    QApplication* application = nullptr;
    test::AtSpiNode root;
};

inline ReaderDesktop& readerDesktop() {
    static ReaderDesktop* made = [] {
        auto* d = new ReaderDesktop;
        d->unavailable = d->desktop.start();
        if (d->unavailable) return d;
        static int argc = 1;
        static char name[] = "glintwatch-atspi-test";
        static char* argv[] = {name, nullptr};
        d->application = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        Fonts::setFamilies(QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"));
        Symbols::setFolder(std::filesystem::path(GW_SHARE_DIR) / "icons");
        if (!d->desktop.connect()) {
            d->unavailable = "the accessibility bus did not start";
            return d;
        }
        // A window must be up before the bridge names the application.
        QWidget probe;
        probe.show();
        const std::optional<test::AtSpiNode> root =
            d->desktop.application(QStringLiteral("glintwatch-atspi-test"));
        if (!root) {
            d->unavailable = "the application did not appear on the accessibility bus";
            return d;
        }
        d->root = *root;
        return d;
    }();
    return *made;
}

class AssistiveTechnologyUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        if (readerDesktop().unavailable)
            GTEST_SKIP() << "no private desktop here: " << *readerDesktop().unavailable;
    }

    test::AtSpiDesktop& at() { return readerDesktop().desktop; }
    const test::AtSpiNode& root() { return readerDesktop().root; }

    // The top-level window whose name is `title`.
    std::optional<test::AtSpiNode> window(const QString& title) {
        std::optional<test::AtSpiNode> found;
        test::spinUntil([&] {
            for (const test::AtSpiNode& child : at().children(root())) {
                if (at().name(child) == title) {
                    found = child;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::unique_ptr<MainWindow> showMain(test::AllSectionsHost& host, MainSection section) {
        auto main = host.makeWindow();
        main->select(section);
        main->show();
        main->window()->resize(1180, 760);
        test::spinUntil([&] { return main->window()->isVisible(); });
        for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
        return main;
    }
};

}  // namespace gw
