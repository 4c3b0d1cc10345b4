// The status item and its panel. The item shows the application's state as a glyph (checking,
// paused, not checking, each with a dot while a held link waits), a tooltip and an accessible
// label; a primary click toggles the panel and its context menu holds the application's commands.
// The panel drops down under the item: the state with the fix it offers, a held link waiting, the
// last checked link, today's counts and the way into the main window. It is refreshed from a
// PanelSnapshot the host builds, once on opening and every second while it stays open.
//
// The panel's content (its window, labels and buttons, and the fonts measuring its text loads) is
// made when it is first presented, or first looked at: an idle application that only shows its
// icon holds none of it. Until then a snapshot only updates the item and is kept for the content.
//
// Without a tray (a desktop without a StatusNotifierItem host) the panel opens as a normal window
// when the host presents it (a second start of Glintwatch does that).
//
// The host (the application controller) owns the panel and outlives it. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/windows/MenuBarPanelInterface.h"
#include "app/windows/PanelHost.h"
#include "app/windows/PanelSnapshot.h"
#include "ui/kit/AttributedText.h"
#include "ui/menubar/PanelControls.h"
#include "ui/menubar/StatusIcon.h"
#include "ui/menubar/StatusItem.h"

class QLabel;
class QMenu;
class QTimer;

namespace gw {

class AttributedLabel;
class DismissMonitor;
class PanelWindow;

class MenuBarPanel final : public QObject, public MenuBarPanelInterface {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr double width = 360;
    static constexpr double margin = 16;
    static constexpr double cardPad = 14;
    // A primary click this soon after the panel closed does not open it again (the press that
    // closed it belongs to the same click).
    static constexpr std::chrono::milliseconds reopenDelay{250};
    static constexpr int refreshIntervalMs = 1000;

    // Builds the status item (the desktop's tray icon unless one is given); the panel's content
    // waits for its first presentation.
    explicit MenuBarPanel(PanelHost* host, std::unique_ptr<StatusItem> item = nullptr, Clock clock = {});
    ~MenuBarPanel() override;

    // MenuBarPanelInterface.
    void present(const std::optional<std::string>& introduction) override;
    void presentWithoutTray(const std::string& introduction, const std::string& withTray) override;
    void apply(const PanelSnapshot& snapshot) override;
    void setOnTick(std::function<void()> onTick) override { onTick_ = std::move(onTick); }

    // The status item's click.
    void togglePopover(StatusItem::Click click = StatusItem::Click::primary);
    // Closes the panel, builds the secondary menu anew and pops it up at the pointer.
    void showSecondaryMenu();
    // Fills a menu with the secondary menu's items.
    void populateSecondaryMenu(QMenu& menu);

    // The secondary menu's commands.
    void showAbout();
    void reportProblem();
    void openSupport();
    void checkForUpdates();
    void rerunSetup();
    void toggleLoginItem();
    void requestUninstall();
    void copyDiagnostics();
    void quit();
    // What "Uninstall Glintwatch…" runs (the removal component sets it).
    void setUninstallAction(std::function<void()> action) { uninstall_ = std::move(action); }

    // The panel's actions.
    void applyFix();
    void togglePause();
    void reviewHeldLink();
    void openActivity();
    void openMainWindow();
    void openSettingsSection();

    // Closing: any press outside the panel, the application losing focus, or close().
    void closeIfOutside(QPoint globalPoint);
    void appResignedActive();
    void close() override;
    bool isShown() const;
    // Whether the panel is a normal window because no tray shows the item.
    bool isWindowMode() const { return windowMode_; }

    // What tests and screenshots look at. Each makes the panel's content when it is not made yet.
    struct Frames {
        std::optional<QRect> introCard, introLabel;
        QRect stateCard, stateChip, stateTitle, message;
        std::optional<QRect> fix, afterFix, pause, threatData, reviewHold, lastCheckedCaption, lastChecked, countCard,
            countCaption, countValue, passedThrough;
        QRect divider, openButton;
        QRect name, gear;
        int height = 0;
    };
    Frames frames();
    QWidget* panelView();
    // The window's look: a normal window, or a popup with the card edge (its shadow where the
    // desktop composites). present() chooses it; stills of the panel choose it themselves.
    void setPopupLook(bool popup, bool withShadow);
    StatusItem* statusItem() const { return item_.get(); }
    // Whether the panel's content has been made.
    bool contentMade() const { return window_ != nullptr; }
    bool refreshTimerRunning() const;
    const std::optional<AppStateFix>& currentFix() { return content().currentFix_; }
    QString messageText();
    QString stateTitleText();
    QString afterFixText();
    QString passedThroughText();
    QString threatDataText();
    QString countValueText();
    QString introText();
    // Turns a no-tray introduction into its tray words once a tray shows the item (every tick).
    void followTray();
    PanelRowButton* lastCheckedRow() { return content().lastCheckedButton_; }
    PanelRowButton* reviewHoldRow() { return content().reviewHoldButton_; }
    PanelRowButton* openRow() { return content().openButton_; }
    PanelLinkButton* fixLink() { return content().fixButton_; }
    PanelLinkButton* pauseLink() { return content().pauseButton_; }
    QuietIconButton* gear() { return content().gearButton_; }
    IconChip* stateChip() { return content().stateChip_; }
    const Wash& stateCardFill() { return content().stateFill_; }

    // The height of a wrapping text at a width: the larger of one line of its font and the text.
    static double textHeight(const AttributedText& text, double width);

private:
    void buildStatusItem();
    // Makes the panel's content, showing the last snapshot applied, unless it is made already.
    MenuBarPanel& content();
    void buildPanel();
    // The panel's half of apply().
    void applyToContent(const PanelSnapshot& snapshot);
    void relayout();
    void setBanner(AppState state);
    void showFix(std::optional<AppStateFix> fix);
    void popoverDidShow();
    void popoverDidClose();
    void placeWindow();
    void paintCards(class QPainter& painter) const;

    PanelHost* host_;
    std::unique_ptr<StatusItem> item_;
    Clock clock_;

    // Status item.
    std::chrono::steady_clock::time_point lastClose_{};
    std::optional<StatusIcon::Variant> shownVariant_;
    std::optional<bool> shownBadged_;
    QString shownTooltip_;
    QString shownIconLabel_;
    int shownHeldLinks_ = 0;  // the count the held-link row says
    std::unique_ptr<QMenu> contextMenu_;
    std::function<void()> uninstall_;
    // The last snapshot applied, for content made after it.
    std::optional<PanelSnapshot> snapshot_;

    // Panel.
    std::unique_ptr<PanelWindow> window_;
    QLabel* brandMark_ = nullptr;
    AttributedLabel* nameLabel_ = nullptr;
    QuietIconButton* gearButton_ = nullptr;
    AttributedLabel* introLabel_ = nullptr;
    IconChip* stateChip_ = nullptr;
    AttributedLabel* stateTitleLabel_ = nullptr;
    AttributedLabel* messageLabel_ = nullptr;
    PanelLinkButton* fixButton_ = nullptr;
    AttributedLabel* afterFixLabel_ = nullptr;
    PanelLinkButton* pauseButton_ = nullptr;
    PanelRowButton* reviewHoldButton_ = nullptr;
    AttributedLabel* lastCheckedCaption_ = nullptr;
    PanelRowButton* lastCheckedButton_ = nullptr;
    AttributedLabel* countCaption_ = nullptr;
    AttributedLabel* countValue_ = nullptr;
    AttributedLabel* passedThroughLabel_ = nullptr;
    AttributedLabel* threatDataLabel_ = nullptr;
    PanelRowButton* openButton_ = nullptr;

    bool introShown_ = false;
    // The introduction's words for a desktop with a tray, while the words shown are for one without.
    std::optional<QString> introWithTray_;
    bool countShown_ = false;
    QRect introCard_, stateCard_, countCard_, divider_;
    Wash introFill_{}, introStroke_{}, stateFill_{}, stateStroke_{};

    std::optional<AppStateFix> currentFix_;
    std::unique_ptr<DismissMonitor> dismissMonitor_;
    QTimer* refreshTimer_ = nullptr;
    std::function<void()> onTick_;
    QString announcedWarning_;
    bool shown_ = false;
    bool windowMode_ = false;
    bool activeWhileShown_ = false;
};

}  // namespace gw
