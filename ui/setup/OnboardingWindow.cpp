// The onboarding flow: steps, actions, the once-a-second watcher and the end of the flow. The
// window's views are made in OnboardingWindowBuild.cpp.
#include "ui/setup/OnboardingWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

#include "stores/Localization.h"
#include "stores/Product.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/setup/OnboardingLayout.h"
#include "ui/setup/OnboardingViews.h"

namespace gw {

namespace {

}  // namespace

// Drives the first-run flow as a state machine around step_: advance(), goBack() and skipRoleAsk()
// change the step and call render(), which rebuilds what the page shows from that one value. A
// re-armed timer runs updateStatus(), which asks again who holds the default-browser role and,
// once the user has asked for the switch, moves on by itself when the role arrives. Choices gather
// in chosenBrowser_, userPickedBrowser_ and the login box until finish() hands them to onFinish
// through the event queue. finished_ latches the end, so later actions and the window's own close
// event change nothing more.
OnboardingWindow::RoleQueries OnboardingWindow::RoleQueries::live() {
    return RoleQueries{[] { return Interception::isDefaultBrowser(); },
                       [] { return Interception::previousDefaultBrowser(); },
                       [] { return Interception::fallbackBrowser(); }};
}

// build() comes last because it reads callbacks_ for the login state and the Escape shortcut, and
// ends in render(), which may query roles_. The watcher is not started here; startWatching() does
// that.
OnboardingWindow::OnboardingWindow(Callbacks callbacks, RoleQueries roles, std::chrono::milliseconds watcherInterval)
    : callbacks_(std::move(callbacks)), roles_(std::move(roles)), watcherInterval_(watcherInterval) {
    build();
}

OnboardingWindow::~OnboardingWindow() {
    // window_ is a member and is destroyed after this body. Taking the filter off first keeps
    // events sent during its teardown from reaching a controller whose members are already going.
    if (window_) window_->removeEventFilter(this);
}

QWidget* OnboardingWindow::window() const { return window_.get(); }

void OnboardingWindow::bringToFront() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void OnboardingWindow::centreOnMenuBarScreen() {
    // The primary screen stands for the screen with the menu bar. A compositor may place the
    // window itself (Wayland); without any screen the platform places it.
    if (!window_) return;
    // The origin is worked out from the available area, which leaves out panels and docks. The
    // size passed below equals the fixed size set in build(), so the call only moves the window.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    window_->setGeometry(QRect(OnboardingLayout::windowOrigin(screen->availableGeometry()),
                               QSize(windowWidth, windowHeight)));
}

// Asks afresh on each call and keeps no copy, so a later watcher tick can see a change. Without a
// query the role counts as not held.
bool OnboardingWindow::holdsRole() const { return roles_.isDefaultBrowser && roles_.isDefaultBrowser(); }

bool OnboardingWindow::trayShown() const { return !callbacks_.trayAvailable || callbacks_.trayAvailable(); }

QString OnboardingWindow::readyBody() const { return OnboardingSteps::readyBody(holdsRole(), trayShown()); }

// The default-browser and ready texts depend on who holds the role at this moment, which is why
// updateStatus() refreshes the body on just those two steps.
QString OnboardingWindow::onboardingBody() const {
    if (step_ == Step::ready) return readyBody();
    if (step_ == Step::defaultBrowser) return OnboardingSteps::defaultBrowserBody(holdsRole());
    return OnboardingSteps::body(step_, trayShown());
}

bool OnboardingWindow::guideOpen() const {
    return !callbacks_.defaultBrowserGuideOpen || callbacks_.defaultBrowserGuideOpen();
}

QString OnboardingWindow::waitingStatus() const {
    // Empty until advance() has armed the automatic step, so the page shows no waiting line before
    // the user has asked for the guide.
    if (!autoAdvanceArmed_) return {};
    // The guide put away ("Do this later") no longer leads anywhere: the line says where things stand.
    return guideOpen() ? text("Follow the guide \u2014 this page advances the moment you switch.")
                       : text("Glintwatch is not your default browser yet \u2014 make it the default, or continue "
                              "without it.");
}

void OnboardingWindow::refreshBody() {
    const QString body = onboardingBody();
    // The watcher comes through here on each tick of two steps; comparing with the text already
    // shown spares a new layout when nothing changed. When the text does change, its height may
    // too, so the step is laid out again.
    if (body == bodyLabel_->plainText()) return;
    AttributedText bodyText(body, Fonts::system(13.5), Theme::inkSoft);
    bodyText.setAlignment(Qt::AlignHCenter);
    bodyLabel_->setText(bodyText);
    bodyLabel_->setAccessibleName(body);
    layOutStep();
}

// MARK: Rendering

void OnboardingWindow::render() {
    // The page is set completely from step_, leaving nothing over from the step before; callers
    // just change step_ and call this. build() makes the first call once the views exist.
    if (!window_) return;
    // 1. The icon area.
    renderIconArea();

    // 2–4. Title, step count and body.
    const int number = OnboardingSteps::number(step_);
    // The pane-title style: 30 pixels bold, tightened, centred, one line.
    AttributedText title(OnboardingSteps::title(step_), Fonts::system(30, QFont::Bold), Theme::ink, -1.05);
    title.setAlignment(Qt::AlignHCenter);
    title.setLineBreak(AttributedText::LineBreak::truncateTail);
    titleLabel_->setText(title);
    titleLabel_->setAccessibleName(title.plainText());
    const QString count = QString::fromStdString(TF("Step %1$d of %2$d", number, int(OnboardingSteps::all.size())));
    eyebrowLabel_->setText(Theme::eyebrow(count, Qt::AlignHCenter));
    eyebrowLabel_->setAccessibleName(count);
    dotsGroup_->setAccessibleName(count);
    const QString body = onboardingBody();
    AttributedText bodyText(body, Fonts::system(13.5), Theme::inkSoft);
    bodyText.setAlignment(Qt::AlignHCenter);
    bodyLabel_->setText(bodyText);
    bodyLabel_->setAccessibleName(body);

    // 5. The dots.
    for (std::size_t i = 0; i < dots_.size(); ++i) {
        const int index = int(i);
        // number counts from 1 and the dots from 0. At number 3, dots 0 and 1 are done, dot 2 is
        // current and those from 3 on are upcoming.
        dots_[i]->setPhase(index == number - 1  ? DotView::Phase::current
                           : index < number - 1 ? DotView::Phase::done
                                                : DotView::Phase::upcoming);
    }

    // 6. What this step shows.
    consentCard_->setVisible(step_ == Step::consent);
    browserDropdown_->setVisible(step_ == Step::pickBrowser);
    demoButton_->setVisible(step_ == Step::tryIt);
    loginCheckbox_->setVisible(step_ == Step::ready);
    readMoreButton_->setVisible(step_ == Step::honesty);
    // Hidden for a start; updateStatus() at the end shows it again if the default-browser step is
    // armed and the role is still missing.
    continueAnyway_->hide();
    backButton_->setVisible(step_ != Step::welcome);
    // Clears the previous step's line. This has to precede populateBrowserPopup() and
    // updateStatus(), which may set a line of their own.
    setStatus(QString(), false);

    // 7. The primary button.
    if (step_ == Step::defaultBrowser) {
        // Asked on arrival as well as in advance(), so the earlier browser is known even if the
        // role changes without the primary button being pressed. populateBrowserPopup() later
        // preselects it.
        recordIncumbentIfNeeded();
        setPrimaryTitle(holdsRole() ? text("Continue") : OnboardingSteps::primaryTitle(step_));
    } else {
        if (step_ == Step::pickBrowser) populateBrowserPopup();
        setPrimaryTitle(OnboardingSteps::primaryTitle(step_));
    }

    // Placed after the texts are set, because the layout measures the body label's current text.
    layOutStep();
    // 8.
    updateStatus();
}

// Sets the text only; layOutStep() decides whether the line is visible on this step. A line cut
// off at the tail keeps its full text in the accessible name.
void OnboardingWindow::setStatus(const QString& status, bool accent) {
    AttributedText line(status, Fonts::system(11), accent ? Theme::accent : Theme::inkMute);
    line.setAlignment(Qt::AlignHCenter);
    line.setLineBreak(AttributedText::LineBreak::truncateTail);
    statusLabel_->setText(line);
    statusLabel_->setAccessibleName(status);
}

void OnboardingWindow::setPrimaryTitle(const QString& title) {
    // updateStatus() sets the title on each tick of the default-browser step; an unchanged one
    // costs no restyling or resizing.
    if (primaryButton_->text() == title) return;
    primaryButton_->setText(title);
    primaryButton_->restyle();
    // A longer title widens the button to the left; its right edge stays.
    const QRectF frame = OnboardingLayout::primaryButtonFrame(primaryButton_->sizeHint().width());
    primaryButton_->setGeometry(frame.toAlignedRect());
}

// Polls just the steps whose content depends on state outside the window. It may call render(),
// which calls it again; that inner call ends at once because step_ is pickBrowser by then.
void OnboardingWindow::updateStatus() {
    if (!window_) return;
    switch (step_) {
    case Step::ready: refreshBody(); break;
    case Step::defaultBrowser:
        refreshBody();
        if (holdsRole()) {
            setStatus(text("Done \u2014 links now come to Glintwatch first"), true);
            setPrimaryTitle(text("Continue"));
            continueAnyway_->hide();
            if (autoAdvanceArmed_) {
                // Disarmed and moved on before render(), so the nested updateStatus() cannot
                // repeat the step. When the role is held but nothing was armed, the page stays and
                // waits for Continue.
                autoAdvanceArmed_ = false;
                step_ = Step::pickBrowser;
                render();
            }
        } else {
            setStatus(waitingStatus(), false);
            setPrimaryTitle(OnboardingSteps::primaryTitle(Step::defaultBrowser));
            // The way on without the role appears once the user has asked for the guide, and goes
            // again when goBack() or skipRoleAsk() disarms the step.
            continueAnyway_->setVisible(autoAdvanceArmed_);
        }
        break;
    default: break;
    }
}

// MARK: Actions

void OnboardingWindow::advance() {
    // After finish() this object lives on until the controller lets it go, so a late click or key
    // can still arrive here.
    if (finished_) return;
    switch (step_) {
    case Step::welcome:
        step_ = Step::honesty;
        render();
        break;
    case Step::honesty:
        step_ = Step::consent;
        render();
        break;
    case Step::consent:
        if (!networkDisclosureAccepted_) {
            // The step is passed only when the callback reports a successful save; without a
            // callback saved is false and the flow stays here. Once accepted, coming back and
            // pressing the button again does not save twice.
            const bool saved = callbacks_.onNetworkDisclosureAccepted && callbacks_.onNetworkDisclosureAccepted();
            if (!saved) {
                Alert alert;
                alert.style = Alert::Style::critical;
                alert.message = text("Glintwatch could not save your privacy choice");
                alert.informativeText = textNamingDataFolder(
                    "No network request was made. Check that you can write to %@, then try again.");
                alert.buttons = {text("OK")};
                alert.returnButton = 0;
                alert.escapeButton = 0;
                alert.modality = Alert::Modality::window;
                Dialogs::alerts().present(alert, window_.get(), [](int) {});
                // step_ is still consent, so the same button tries the save again.
                return;
            }
            networkDisclosureAccepted_ = true;
        }
        step_ = Step::defaultBrowser;
        render();
        break;
    case Step::defaultBrowser:
        if (holdsRole()) {
            step_ = Step::pickBrowser;
            render();
            break;
        }
        recordIncumbentIfNeeded();
        // Armed before waitingStatus() is read, which is empty otherwise, and the guide is asked
        // for before it too, since the line depends on guideOpen().
        autoAdvanceArmed_ = true;
        if (callbacks_.onShowDefaultBrowserGuide) callbacks_.onShowDefaultBrowserGuide();
        setStatus(waitingStatus(), false);
        break;
    case Step::pickBrowser:
        // Continue confirms the preselected browser as the user's choice. With none preselected
        // the flag stays false and finish() reports no browser.
        if (chosenBrowser_) userPickedBrowser_ = true;
        step_ = Step::tryIt;
        render();
        break;
    case Step::tryIt:
        step_ = Step::ready;
        render();
        break;
    case Step::ready:
        // Set here alone, so completed() tells a flow carried to its end from a window closed
        // early.
        completed_ = true;
        finish(false);
        break;
    }
}

void OnboardingWindow::goBack() {
    if (finished_) return;
    // advance() can leave the flag set when Continue is pressed with the role held. Still armed on
    // return to that step, the page would jump forward again during render().
    autoAdvanceArmed_ = false;
    if (step_ == Step::welcome) return;
    // Relies on the enumerators following the order of the flow without gaps. From pickBrowser it
    // leads to defaultBrowser, even when that step was skipped.
    step_ = Step(int(step_) - 1);
    render();
}

void OnboardingWindow::skipRoleAsk() {
    if (finished_) return;
    autoAdvanceArmed_ = false;
    step_ = Step::pickBrowser;
    render();
}

void OnboardingWindow::browserPicked() {
    // The popup's index serves directly as an index into browsers_, because populateBrowserPopup()
    // adds one item per browser in the same order. It is -1 when no entry is current.
    const int index = browserDropdown_->popup()->currentIndex();
    if (index < 0 || index >= int(browsers_.size())) return;
    chosenBrowser_ = browsers_[std::size_t(index)];
    userPickedBrowser_ = true;
}

void OnboardingWindow::runDemoLink() {
    if (callbacks_.onDemoLink) callbacks_.onDemoLink();
    setStatus(text("Watch for the held-for-review page \u2014 it opens in front of this window."), false);
}

void OnboardingWindow::openHonestyPage() {
    // The product's page goes to the target browser through the controller; the desktop's own
    // handler for web links would be Glintwatch.
    if (callbacks_.onOpenProductPage) callbacks_.onOpenProductPage(Product::honestyURL());
}

// MARK: Internal steps

void OnboardingWindow::recordIncumbentIfNeeded() {
    // A browser once found is kept and the query is not run again. A run that finds none reports
    // that once, yet a later call may still find and report one.
    if (incumbent_ || !roles_.previousDefaultBrowser) return;
    std::optional<Browser> previous = roles_.previousDefaultBrowser();
    if (!previous) {
        // None this time: once per window, so a browser an earlier run recorded is forgotten.
        if (!reportedNoIncumbent_ && callbacks_.onIncumbentBrowser) callbacks_.onIncumbentBrowser(std::nullopt);
        reportedNoIncumbent_ = true;
        return;
    }
    incumbent_ = std::move(previous);
    if (callbacks_.onIncumbentBrowser) callbacks_.onIncumbentBrowser(incumbent_);
}

void OnboardingWindow::populateBrowserPopup() {
    // Fetched anew on each visit to the step, so the list follows what is installed at that time.
    browsers_ = callbacks_.browsersProvider ? callbacks_.browsersProvider() : std::vector<Browser>{};
    CleanDropdownPopUp* popup = browserDropdown_->popup();
    // Clearing and filling the list changes its current index; the blocker keeps those changes
    // from being announced as if they were choices.
    const QSignalBlocker blocker(popup);
    popup->clear();
    for (const Browser& browser : browsers_) {
        // Names come from desktop entries: shown as plain, visible text.
        popup->addItem(OutsideText::visible(QString::fromStdString(browser.name)),
                       QString::fromStdString(browser.bundleID));
    }
    // Preselection goes by rank: a browser already chosen, then the one that held the role before,
    // then the one links go to now. It leaves userPickedBrowser_ alone, so a mere suggestion is
    // not reported as a choice.
    if (!chosenBrowser_ && incumbent_) {
        for (const Browser& browser : browsers_) {
            if (browser.bundleID == incumbent_->bundleID) {
                chosenBrowser_ = browser;
                break;
            }
        }
    }
    // No browser held the role before Glintwatch (it was the default already): the browser links
    // go to meanwhile is the one shown, and Continue keeps it.
    if (!chosenBrowser_ && roles_.linkBrowser) {
        if (const std::optional<std::string> linked = roles_.linkBrowser()) {
            for (const Browser& browser : browsers_) {
                if (browser.bundleID == *linked) {
                    chosenBrowser_ = browser;
                    break;
                }
            }
        }
    }
    // With browsers A, B, C and B chosen this becomes 1. It stays -1, which leaves no entry
    // current, when nothing is chosen or the choice is not in the list.
    int selected = -1;
    if (chosenBrowser_) {
        for (std::size_t i = 0; i < browsers_.size(); ++i) {
            if (browsers_[i] == *chosenBrowser_) {
                selected = int(i);
                break;
            }
        }
    }
    popup->setCurrentIndex(selected);
    // Nothing to pick: the dropdown says so instead of standing empty, and the status line says
    // where links go meanwhile.
    popup->setPlaceholderText(browsers_.empty() ? text("No other browser found") : QString());
    popup->setEnabled(!browsers_.empty());
    if (browsers_.empty()) {
        setStatus(text("No other browser was found \u2014 links will open in your system\u2019s fallback browser."),
                  false);
    }
    popup->update();
}

// MARK: The watcher and the end

void OnboardingWindow::startWatching() {
    // A second call, or one after the end, does nothing, so there is at most one timer.
    if (watcher_ || finished_) return;
    watcher_ = new QTimer(this);
    // Single-shot and restarted by watcherTick() after the check, so slow role queries cannot make
    // checks pile up.
    watcher_->setSingleShot(true);
    watcher_->setTimerType(Qt::PreciseTimer);
    watcher_->setInterval(int(watcherInterval_.count()));
    connect(watcher_, &QTimer::timeout, this, &OnboardingWindow::watcherTick);
    watcher_->start();
}

void OnboardingWindow::watcherTick() {
    updateStatus();
    // The next check a full interval after this one ended.
    if (watcher_) watcher_->start();
}

void OnboardingWindow::finish(bool fromWindowClose) {
    if (finished_) return;
    // Latched before anything else: window_->close() below sends a close event that comes back as
    // finish(true) and has to stop at the guard above.
    finished_ = true;
    if (watcher_) {
        watcher_->stop();
        watcher_->deleteLater();
        watcher_ = nullptr;
    }
    // Both values are taken now, while the views exist. Closing on tryIt after Continue on
    // pickBrowser reports the browser but no login choice, because the box counts only on the
    // ready step.
    const std::optional<Browser> picked = userPickedBrowser_ ? chosenBrowser_ : std::nullopt;
    const std::optional<bool> login =
        step_ == Step::ready ? std::optional<bool>(loginCheckbox_->isChecked()) : std::nullopt;
    // After the current event: the window finishes closing before the controller saves and lets
    // this object go. The call does not depend on this object still existing.
    QTimer::singleShot(0, QCoreApplication::instance(), [onFinish = callbacks_.onFinish, picked, login] {
        if (onFinish) onFinish(picked, login);
    });
    if (!fromWindowClose && window_) window_->close();
}

void OnboardingWindow::windowWillClose() { finish(true); }

bool OnboardingWindow::eventFilter(QObject* watched, QEvent* event) {
    // The title bar's close button, Escape and close() all arrive as this event. It is observed,
    // not consumed, so the window goes on closing.
    if (window_ && watched == window_.get() && event->type() == QEvent::Close) windowWillClose();
    return QObject::eventFilter(watched, event);
}

}  // namespace gw
