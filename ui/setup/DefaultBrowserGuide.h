// The default-browser guide: a small window above the others that tells the user where the
// desktop keeps its default web browser, shows a drawn imitation of that setting, opens the
// desktop's settings on request and checks once a second until Glintwatch holds the role; then it
// ticks, says so, and turns its button into "Done". It knows nothing of the application: its owner
// passes its callbacks. Where the desktop has no settings program to open, the guide offers to
// make the change itself when the user clicks, and names the command that does it in a terminal.
// When the user's association list cannot take a default, it says which file and line and what to
// do, offers no command, and stops waiting until the user clicks again. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

#include "app/windows/DefaultBrowserGuideInterface.h"
#include "ui/kit/Theme.h"

class QLabel;
class QScrollArea;
class QTimer;
class QHBoxLayout;

namespace gw {

class AttributedLabel;
class DefaultBrowserGuidePanel;
class ImageView;
class LinkButton;
class PillButton;
class Spinner;

class DefaultBrowserGuide final : public QObject, public DefaultBrowserGuideInterface {
    Q_OBJECT
public:
    static constexpr int width = 500;
    static constexpr std::chrono::milliseconds pollInterval{1000};

    // Stores the callbacks and builds the window; the window is not shown.
    explicit DefaultBrowserGuide(Callbacks callbacks, std::chrono::milliseconds interval = pollInterval);
    ~DefaultBrowserGuide() override;

    // Shows the window (again), refreshes the status and polls while waiting.
    void show() override;

    // Actions.
    void openSettings();
    void closeGuide();
    // Makes Glintwatch the default through the owner, then reads the role back.
    void makeDefaultNow();

    // One check: the switch to success happens here, once.
    void refreshStatus();

    // State and views, for the application and tests.
    bool succeeded() const { return succeeded_; }
    // The guide offers to make the change itself (no settings program could be opened).
    bool offersDirectChange() const { return directChange_; }
    // The command named for a terminal.
    QString terminalCommand() const;
    bool polling() const;
    // The user's list cannot take a default: the guide said why and waits no more.
    bool stoppedWaiting() const { return stopped_; }
    // Why the role is not Glintwatch's although the desktop names it; empty when nothing says so.
    const QString& disagreement() const { return disagreement_; }
    // The terminal command's step (hidden while the list cannot take a default).
    QWidget* commandStep() const { return commandStep_; }
    DefaultBrowserGuidePanel* window() const { return window_.get(); }
    PillButton* primaryButton() const { return primaryButton_; }
    LinkButton* laterButton() const { return laterButton_; }
    AttributedLabel* statusLabel() const { return statusLabel_; }
    ImageView* statusIcon() const { return statusIcon_; }
    Spinner* spinner() const { return spinner_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    QWidget* settingsRoute() const { return settingsRoute_; }
    QWidget* directRoute() const { return directRoute_; }
    AttributedLabel* directReason() const { return directReason_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QHBoxLayout* step(int number, const QString& text, QWidget* below = nullptr);
    QWidget* buildSettingsRoute();
    QWidget* buildDirectRoute();
    // Turns the guide to the change it can make itself; `reason` says why.
    void offerDirectChange(const QString& reason);
    void setStatus(const QString& text, DynamicColor color = Theme::inkMute);
    std::optional<AssociationFile::Result> listRefusal() const;
    // When the user's list cannot take a default, says why and what to do, hides the command and
    // stops waiting: true, said to a reader when it is new or after the user's click. Otherwise
    // false (waiting again if it had stopped).
    bool stopIfListRefuses(bool clicked = false);
    void resumeWaiting();
    // Says above the change it offers why the role is not Glintwatch's although the desktop names
    // it (whyNotDefault), or goes back to the reason it had when that is over.
    void sayWhyNotDefault();
    void startWatch();
    // Sizes the window to its content's height within the visible screen, keeping its top-left.
    void fitToContent();
    void fitToScreen(double contentHeight);
    void focusPrimary();
    void stopWatch();
    void windowWillClose();

    Callbacks callbacks_;
    std::chrono::milliseconds interval_;
    std::unique_ptr<DefaultBrowserGuidePanel> window_;
    QTimer* watch_ = nullptr;
    ImageView* statusIcon_ = nullptr;
    AttributedLabel* statusLabel_ = nullptr;
    Spinner* spinner_ = nullptr;
    PillButton* primaryButton_ = nullptr;
    LinkButton* laterButton_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* settingsRoute_ = nullptr;
    QWidget* directRoute_ = nullptr;
    AttributedLabel* directReason_ = nullptr;
    QWidget* commandStep_ = nullptr;
    QHBoxLayout* statusRow_ = nullptr;
    QString disagreement_;   // what sayWhyNotDefault() says now (empty: nothing)
    QString reasonBefore_;    // the reason the offered change had before that (empty: none offered)
    bool succeeded_ = false;
    bool stopped_ = false;
    bool directChange_ = false;
};

}  // namespace gw
