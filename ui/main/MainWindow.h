// The main window: the application's one regular window. A sidebar 210 wide (brand, tagline, one
// row per section, the status card) and a content area showing the selected section's pane, or,
// while Glintwatch is not the default browser, the activation gate for every section but About.
// The application controller creates it on first use and keeps it; closing only hides it. It
// carries the application's main menu as its menu bar. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/controller/AppState.h"
#include "app/windows/MainWindowInterface.h"

class QMainWindow;
class QStackedLayout;
class QTimer;

namespace gw {

class AboutPane;
class ActivationGatePane;
class AttributedLabel;
class DashboardPane;
class MainSectionPane;
class MainWindowHost;
class SidebarRow;
class StateDotView;
class UserDefaults;
class WrappingLinkButton;

class MainWindow final : public QObject, public MainWindowInterface {
    Q_OBJECT
public:
    // Answers a new pane widget (which also implements MainSectionPane) for a section, or null
    // (the section then shows an empty page).
    using PaneFactory = std::function<QWidget*(MainSection)>;

    static constexpr int sidebarWidth = 210;
    static constexpr int sidebarGutter = 14;
    // Linux windows have their own title bar: the header keeps a small top inset only.
    static constexpr int headerTopInset = 20;
    static constexpr QSize contentSize{1180, 760};
    static constexpr QSize minimumContentSize{720, 480};

    // Builds the window (not shown) and selects the dashboard. The user defaults keep the frame and
    // the dashboard's first visit (the application's own file unless given).
    MainWindow(MainWindowHost* host, PaneFactory paneFactory,
               std::optional<std::filesystem::path> defaultsFile = std::nullopt);
    ~MainWindow() override;

    // MainWindowInterface.
    void show() override;
    void select(MainSection section) override;
    // Selects the section, then shows the window without selecting it a second time.
    void open(MainSection section) override;
    // Whether a section shows the activation gate while Glintwatch is not the default browser.
    static bool isGated(MainSection section);
    MainSection current() const override { return current_; }
    void renderFooter() override;
    bool focusSearch() override;
    bool isVisible() const override;
    bool isMinimized() const override;
    // Brings a minimized window back and activates it.
    void restore() override;

    // The platform window and its parts, for the shell and tests.
    QMainWindow* window() const { return window_.get(); }
    QWidget* sidebar() const { return sidebar_; }
    QWidget* contentContainer() const { return content_; }
    QWidget* installedView() const { return installed_; }
    SidebarRow* row(MainSection section) const;
    ActivationGatePane* activationGate() const { return gate_; }
    // The cached pane of a section (null when it has not been built).
    QWidget* cachedPane(MainSection section) const;
    bool hasShown() const { return hasShown_; }
    AttributedLabel* stateHeadline() const { return stateHeadline_; }
    AttributedLabel* stateLabel() const { return stateLabel_; }
    StateDotView* stateDot() const { return stateDot_; }
    WrappingLinkButton* stateFixButton() const { return stateFixButton_; }
    const std::optional<AppStateFix>& footerFix() const { return footerFix_; }

    // The arrow keys of a row: the neighbouring section, clamped at both ends.
    void moveSelection(MainSection from, int step);
    void footerFixTapped();

    // The saved frame: "x,y,width,height" of the window's frame in screen coordinates.
    static std::optional<QRect> parseFrame(const std::string& text);
    // A saved frame made usable: at least the minimum size and on a visible screen area. `screens`
    // are the available areas; an empty list leaves the frame unchanged. A frame that overlaps
    // no screen is placed on the first.
    static QRect usableFrame(QRect saved, QSize minimum, const std::vector<QRect>& screens);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void buildSidebar(QWidget* sidebar);
    // Shows, raises and activates the window and renders the footer: show() less the re-selection.
    void present();
    QWidget* pane(MainSection section);
    void install(QWidget* view);
    void restoreFrame();
    void scheduleFrameSave();
    void saveFrame();

    MainWindowHost* host_;
    PaneFactory paneFactory_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<QMainWindow> window_;
    QWidget* sidebar_ = nullptr;
    QWidget* content_ = nullptr;
    QStackedLayout* contentStack_ = nullptr;
    std::map<MainSection, SidebarRow*> rows_;
    std::map<MainSection, QWidget*> panes_;
    MainSection current_ = MainSection::dashboard;
    QWidget* installed_ = nullptr;
    ActivationGatePane* gate_ = nullptr;
    StateDotView* stateDot_ = nullptr;
    AttributedLabel* stateHeadline_ = nullptr;
    AttributedLabel* stateLabel_ = nullptr;
    WrappingLinkButton* stateFixButton_ = nullptr;
    std::optional<AppStateFix> footerFix_;
    bool hasShown_ = false;
    bool sizedOnce_ = false;
    QTimer* frameSave_ = nullptr;
};

}  // namespace gw
