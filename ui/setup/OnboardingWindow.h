// The first-run onboarding: one fixed-size window that leads a new user from what Glintwatch does,
// what it can see and what it sends, through making it the default browser and choosing the
// browser links go to, to a harmless demonstration of a held link and the open-at-login choice.
// It stores nothing itself: choices go to the application controller through the callbacks it was
// made with. It is the window's controller; the window lives and goes with it. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/windows/OnboardingWindowInterface.h"
#include "platform/Interception.h"
#include "ui/setup/OnboardingStep.h"

class QCheckBox;
class QScrollArea;
class QTimer;

namespace gw {

class AttributedLabel;
class CardSurface;
class CleanDropdown;
class DotView;
class IconChipView;
class ImageView;
class LinkButton;
class PillButton;
class SurfaceView;
class WholeLineScroller;

class OnboardingWindow final : public QObject, public OnboardingWindowInterface {
    Q_OBJECT
public:
    using Step = OnboardingStep;
    using Browser = Interception::Browser;

    // How the flow asks the desktop about the default-browser role; the live answers are
    // Interception's, tests give their own.
    struct RoleQueries {
        std::function<bool()> isDefaultBrowser;
        std::function<std::optional<Browser>()> previousDefaultBrowser;
        // The identifier of the browser links go to while none is chosen; absent = none known.
        std::function<std::optional<std::string>()> linkBrowser = {};
        static RoleQueries live();
    };

    static constexpr int headerHeight = 60;
    static constexpr int windowWidth = 728;
    static constexpr int windowHeight = 524;
    static constexpr std::chrono::milliseconds watchInterval{1000};

    explicit OnboardingWindow(Callbacks callbacks, RoleQueries roles = RoleQueries::live(),
                              std::chrono::milliseconds watcherInterval = watchInterval);
    ~OnboardingWindow() override;

    // OnboardingWindowInterface.
    void centreOnMenuBarScreen() override;
    void bringToFront() override;
    void startWatching() override;
    bool completed() const override { return completed_; }
    // The header says, on the right, that held links wait for setup to close (none: it says nothing).
    void setWaitingLinks(int count) override;

    // Shows the current step.
    void render();

    // Actions.
    void advance();
    void goBack();
    void skipRoleAsk();
    void browserPicked();
    void runDemoLink();
    void openHonestyPage();

    // Ends the flow once; the window's closing calls it with true.
    void finish(bool fromWindowClose);
    // One check of the watcher (also run by render()).
    void updateStatus();

    // State, for the application and tests.
    Step step() const { return step_; }
    bool finished() const { return finished_; }
    bool autoAdvanceArmed() const { return autoAdvanceArmed_; }
    bool networkDisclosureAccepted() const { return networkDisclosureAccepted_; }
    bool watching() const { return watcher_ != nullptr; }
    const std::optional<Browser>& incumbent() const { return incumbent_; }
    const std::vector<Browser>& browsers() const { return browsers_; }
    const std::optional<Browser>& chosenBrowser() const { return chosenBrowser_; }
    bool userPickedBrowser() const { return userPickedBrowser_; }
    QString onboardingBody() const;
    QString readyBody() const;

    // The views (null before build()).
    QWidget* window() const;
    AttributedLabel* titleLabel() const { return titleLabel_; }
    AttributedLabel* bodyLabel() const { return bodyLabel_; }
    AttributedLabel* eyebrowLabel() const { return eyebrowLabel_; }
    AttributedLabel* statusLabel() const { return statusLabel_; }
    // The header's note that held links wait (hidden while none does).
    AttributedLabel* waitingNote() const { return waitingNote_; }
    ImageView* iconView() const { return iconView_; }
    IconChipView* chipWell() const { return chipWell_; }
    PillButton* primaryButton() const { return primaryButton_; }
    PillButton* backButton() const { return backButton_; }
    CleanDropdown* browserDropdown() const { return browserDropdown_; }
    PillButton* demoButton() const { return demoButton_; }
    CardSurface* consentCard() const { return consentCard_; }
    QScrollArea* consentScroll() const { return consentScroll_; }
    WholeLineScroller* consentLines() const { return consentLines_; }
    LinkButton* readMoreButton() const { return readMoreButton_; }
    LinkButton* continueAnyway() const { return continueAnyway_; }
    QCheckBox* loginCheckbox() const { return loginCheckbox_; }
    const std::vector<DotView*>& dots() const { return dots_; }
    QWidget* dotsGroup() const { return dotsGroup_; }
    // Made on first use on the welcome step when the brand mark exists.
    AttributedLabel* welcomeWordmark();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void buildHeader();
    QWidget* buildConsentCard();
    void renderIconArea();
    void layOutStep();
    void recordIncumbentIfNeeded();
    void populateBrowserPopup();
    bool holdsRole() const;
    // Whether the default-browser guide is open (assumed once asked for, when nobody says).
    bool guideOpen() const;
    // The status line of the default-browser step while Glintwatch does not hold the role.
    QString waitingStatus() const;
    // Replaces the body when the step's text has changed (the role came or went).
    void refreshBody();
    // Whether a tray shows Glintwatch's icon (assumed when nobody says).
    bool trayShown() const;
    void setStatus(const QString& text, bool accent);
    void setPrimaryTitle(const QString& title);
    void windowWillClose();
    void watcherTick();

    // State, in declaration order.
    QTimer* watcher_ = nullptr;
    Step step_ = Step::welcome;
    Callbacks callbacks_;
    RoleQueries roles_;
    std::chrono::milliseconds watcherInterval_;
    std::optional<Browser> incumbent_;
    bool reportedNoIncumbent_ = false;
    std::vector<Browser> browsers_;
    std::optional<Browser> chosenBrowser_;
    bool userPickedBrowser_ = false;
    bool autoAdvanceArmed_ = false;
    bool networkDisclosureAccepted_ = false;
    bool completed_ = false;
    bool finished_ = false;

    // Views, in declaration order.
    std::unique_ptr<SurfaceView> window_;
    AttributedLabel* titleLabel_ = nullptr;
    AttributedLabel* bodyLabel_ = nullptr;
    ImageView* iconView_ = nullptr;
    AttributedLabel* statusLabel_ = nullptr;
    AttributedLabel* waitingNote_ = nullptr;
    int waitingLinks_ = 0;
    int headerTextEnd_ = 0;  // where the header's brand and tagline end
    PillButton* primaryButton_ = nullptr;
    PillButton* backButton_ = nullptr;
    CleanDropdown* browserDropdown_ = nullptr;
    PillButton* demoButton_ = nullptr;
    IconChipView* chipWell_ = nullptr;
    AttributedLabel* welcomeWordmark_ = nullptr;
    CardSurface* consentCard_ = nullptr;
    QScrollArea* consentScroll_ = nullptr;
    WholeLineScroller* consentLines_ = nullptr;
    LinkButton* readMoreButton_ = nullptr;
    LinkButton* continueAnyway_ = nullptr;
    QCheckBox* loginCheckbox_ = nullptr;
    AttributedLabel* eyebrowLabel_ = nullptr;
    std::vector<DotView*> dots_;
    QWidget* dotsGroup_ = nullptr;
};

}  // namespace gw
