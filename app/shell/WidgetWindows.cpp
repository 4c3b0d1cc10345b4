#include "app/shell/WidgetWindows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>

#include "BuildConfig.h"
#include "app/shell/SetupBesideHold.h"
#include "app/shell/WidgetShell.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/BrandMark.h"
#include "ui/flightcheck/FlightCheckWindow.h"
#include "ui/main/ActivityPane.h"
#include "ui/main/CloudCheckPane.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsPane.h"
#include "ui/main/TrustedSitesPane.h"
#include "ui/menubar/MenuBarPanel.h"
#include "ui/review/CheckLinkPrompt.h"
#include "ui/review/HoldWindow.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/OnboardingWindow.h"
#include "ui/setup/ProblemReportWindow.h"
#include "ui/setup/Uninstaller.h"

namespace gw {

namespace {

// The application's icon, looked up when something first asks for it (a window being shown):
// the icon theme's lookup and the SVG icon engine with Qt Svg cost an idle application in the tray
// memory for a picture no window shows yet.
class DeferredIconEngine final : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make) : make_(std::move(make)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("deferred"); }
    QIconEngine* clone() const override {
        auto* copy = new DeferredIconEngine(make_);
        copy->icon_ = icon_;
        return copy;
    }

private:
    const QIcon& icon() {
        if (make_) {
            icon_ = make_();
            make_ = nullptr;
        }
        return icon_;
    }

    std::function<QIcon()> make_;
    QIcon icon_;
};

}  // namespace

// How the desktop ties the windows to the menu entry: the desktop file's name (the Wayland app ID),
// the X11 window class (the application name, which the entry names as StartupWMClass) and the
// icon, the one installed under the application ID or the copy in the resources. Before any
// window exists: the X11 class is read once, when the first window is made.
void applyDesktopIdentity() {
    const QString id = QString::fromLatin1(build::appID);
    QGuiApplication::setDesktopFileName(id);
    QCoreApplication::setApplicationName(id);
    // A reader names it as people do.
    AccessibleWindow::nameApplication(QStringLiteral("Glintwatch"));
    const QString bundled = QString::fromStdString((BrandMark::imagesFolder() / "app-icon.svg").string());
    QGuiApplication::setWindowIcon(
        QIcon(new DeferredIconEngine([id, bundled] { return QIcon::fromTheme(id, QIcon(bundled)); })));
}

void useWidgetWindows(AppEnvironment& environment) {
    applyDesktopIdentity();
    // The hold window made by the controller, remembered so alerts and the Flight Check window can
    // be placed over it.
    auto holdWindow = std::make_shared<QPointer<QWidget>>();
    environment.shell = std::make_shared<WidgetShell>();
    environment.alerts = std::make_shared<WidgetAlertPresenter>([holdWindow]() -> QWidget* {
        QWidget* window = *holdWindow;
        return window && window->isVisible() ? window : nullptr;
    });
    // Onboarding and the hold window, when both are shown, go beside each other.
    auto besideEachOther = std::make_shared<SetupBesideHold>();
    environment.windows.makeHoldWindow = [holdWindow, besideEachOther]() -> std::unique_ptr<HoldWindowInterface> {
        auto window = std::make_unique<HoldWindow>();
        *holdWindow = window->window();
        besideEachOther->watchHold(window->window());
        return window;
    };
    environment.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // The status item and its panel (a normal window on desktops without a tray).
    environment.windows.makePanel = [](PanelHost* host) -> std::unique_ptr<MenuBarPanelInterface> {
        auto panel = std::make_unique<MenuBarPanel>(host);
        panel->setUninstallAction([] { Uninstaller::run(); });
        return panel;
    };
    environment.windows.makeOnboardingWindow = [besideEachOther](OnboardingWindowInterface::Callbacks callbacks) {
        auto window = std::make_unique<OnboardingWindow>(std::move(callbacks));
        besideEachOther->watchSetup(window->window());
        return window;
    };
    // "Check a Link…" and "Flight Check a Link…".
    environment.windows.makeCheckLinkPrompt = [](CheckLinkPromptInterface::Purpose purpose,
                                                 CheckLinkPromptInterface::Callbacks callbacks)
        -> std::unique_ptr<CheckLinkPromptInterface> {
        return std::make_unique<CheckLinkPrompt>(purpose, std::move(callbacks));
    };
    environment.windows.makeDefaultBrowserGuide = [](DefaultBrowserGuideInterface::Callbacks callbacks) {
        return std::make_unique<DefaultBrowserGuide>(std::move(callbacks));
    };
    // The problem-report form, and the clipboard of "Copy Diagnostics" (plain text only).
    environment.windows.makeProblemReportWindow =
        [](ProblemReportHost* host, const ProblemReport& reportSansLog, const std::optional<ProblemReport>& reportWithLog,
           const std::optional<std::string>& prefill) -> std::unique_ptr<ProblemReportWindowInterface> {
        return std::make_unique<ProblemReportWindow>(host, reportSansLog, reportWithLog, prefill);
    };
    // The Flight Check window, given the Flight Check client as its service.
    // It opens above the hold window while that is shown (the hold window stays above other
    // applications, and above this window unless it belongs to it).
    environment.windows.makeFlightCheckWindow =
        [holdWindow](FlightCheckServing& service,
                     FlightCheckWindowInterface::Callbacks callbacks) -> std::unique_ptr<FlightCheckWindowInterface> {
        auto window = std::make_unique<FlightCheckWindow>(service, std::move(callbacks));
        window->setOwner([holdWindow]() -> QWidget* { return *holdWindow; });
        return window;
    };
    environment.copyToClipboard = [](const std::string& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
    };
    // The main window. Its panes for Activity, Trusted Sites, Cloud Check and Settings come from
    // this factory.
    environment.windows.makeMainWindow = [](MainWindowHost* host) -> std::unique_ptr<MainWindowInterface> {
        return std::make_unique<MainWindow>(host, [](MainSection section) -> QWidget* {
            switch (section) {
            case MainSection::activity: return new ActivityPane;
            case MainSection::cloudCheck: return new CloudCheckPane;
            case MainSection::settings: return new SettingsPane;
            case MainSection::trustedSites: return new TrustedSitesPane;
            default: return nullptr;
            }
        });
    };
}

}  // namespace gw
