// Open-or-hold: the decision for one link, the held-link queue, the user's answers from the hold
// window, the single hand-off path and the outcomes recorded in the history.
#include <QPointer>
#include <QTimer>

#include "app/controller/AppController.h"
#include "engine/URLPrivacy.h"
#include "engine/Verdict.h"
#include "stores/Localization.h"
#include "stores/Log.h"

namespace gw {

namespace {

// Joins the kind names with commas and no spaces, in the order the signals arrived. An empty list
// gives an empty string. The result goes into a log line, so it carries kinds only and nothing of
// the link.
std::string kindList(const std::vector<Signal>& signals) {
    std::string list;
    for (const Signal& signal : signals) {
        if (!list.empty()) list.push_back(',');
        list.append(Signal::name(signal.kind));
    }
    return list;
}

}  // namespace

// Entry for links that arrive from outside once the controller has launched. Passing false for
// byHand is what lets the pause setting apply to them.
void AppController::handleClickedURL(WebURL link, const std::optional<LinkSource>& source) {
    decideLink(std::move(link), source, false);
}

// The pause is for clicked links: a link the user pasted to have it checked gets the check.
void AppController::decideLink(WebURL link, const std::optional<LinkSource>& source, bool byHand) {
    // The link is moved into the dissection, so everything below must read dissected and not link.
    const DissectedURL dissected = DissectedURL::dissect(std::move(link), threatLists_.psl());
    const Settings& effective = settingsOverlay_->effective();
    QPointer<AppController> weak(this);

    // A paused link skips the verdict altogether. It goes straight to the browser and is recorded
    // with no signals.
    if (effective.paused && !byHand) {
        // The browser's answer can come after this function has returned, so the callback holds
        // its own copies of the dissection and source, and a weak pointer in case the controller
        // is gone by then.
        forward(dissected.url, [weak, dissected, source](bool accepted) {
            if (!weak) return;
            weak->record(dissected, accepted ? Activity::Outcome::passedThrough : Activity::Outcome::handoffFailed, {},
                         source, std::nullopt);
        });
        return;
    }

    const TrustSnapshot trusted = trust_->snapshot();
    const bool allowTrustedBypass = !settingsOverlay_->policy().disableTrustedSiteBypass;
    // No value means the link may open without asking; a list of signals means it must be held.
    // The settings and the policy are read afresh for each link, so a change applies from the next
    // one.
    std::optional<std::vector<Signal>> signals =
        Verdict::decide(dissected, trusted, threatLists_, effective.holdShorteners, allowTrustedBypass);

    if (!signals) {
        if (detailedLogging()) Log::info("engine: opens quietly");
        forward(dissected.url, [weak, dissected, source](bool accepted) {
            if (!weak) return;
            weak->record(dissected, accepted ? Activity::Outcome::openedQuietly : Activity::Outcome::handoffFailed, {},
                         source, std::nullopt);
        });
        return;
    }

    if (detailedLogging()) {
        Log::info("engine: held, " + std::to_string(signals->size()) + " signal(s) [" + kindList(*signals) + "]");
    }
    // The clock comes from the environment when it supplies one. The cast brings either source to
    // the system clock's own precision, which Hold stores.
    const auto heldAt = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        environment_.now ? environment_.now() : Activity::systemNow());
    // The values are positional and must follow the member order of Hold. The first false marks a
    // real link; presentDemoHold passes true in the same place.
    Hold hold{QUuid::createUuid(), dissected, std::move(*signals), source, std::nullopt, false, heldAt, false, std::nullopt};
    // A full queue refuses the link: it is neither opened nor written to the history, only logged
    // and counted among the refused links.
    if (holds_.append(std::move(hold))) {
        presentNextHold();
    } else {
        Log::info("engine: held URL queue full; refused an additional link");
        accountForRefusedLinks(1);
    }
}

// Called after each change to the queue: a link appended, a demonstration put first, or a hold
// finished. It either waits for setup, puts the next hold on show, or refreshes the window of the
// hold already there. Each path ends by pushing a snapshot.
void AppController::presentNextHold() {
    // On a first start, setup comes first: onboarding and the hold window cannot both be whole on
    // a small screen, so held links wait (held, as safe as on show) until onboarding closes; its
    // demonstration, which the user asks for there, is shown at once. Onboarding comes forward to
    // say why nothing else opened.
    const Hold* next = holds_.next();
    if (!holds_.shown() && next && !next->isDemo && setupComesFirst()) {
        if (onboarding_) onboarding_->bringToFront();
        pushSnapshot();
        return;
    }
    // The queue marks the hold as shown now, but its window is filled on a later turn of the event
    // loop. Only the id travels there, because the hold may be finished in between and a pointer
    // to it would then dangle; presentHoldNow looks it up again.
    if (const std::optional<QUuid> id = holds_.showNext()) {
        QPointer<AppController> weak(this);
        QTimer::singleShot(0, this, [weak, id = *id] {
            if (weak) weak->presentHoldNow(id);
        });
        pushSnapshot();
        return;
    }
    if (holds_.shown() && holdWindow_) {
        holdWindow_->updateQueueDepth(static_cast<int>(holds_.waitingCount()));
        // Another link joined the queue: the hold on show comes back into view, wherever the
        // user put its window (a minimised one has no taskbar to come back from on every desktop).
        bringBackHold();
    }
    pushSnapshot();
}

// The policy is made regular before the window is brought back, then updateActivationPolicy
// settles it again. The other functions that raise the hold window keep the same order.
void AppController::bringBackHold() {
    if (!holdWindow_ || !holds_.shown()) return;
    setActivationPolicy(ActivationPolicy::regular);
    holdWindow_->bringBack();
    updateActivationPolicy();
}

void AppController::reviewHeldLinks() {
    // Held links that wait for setup are onboarding's to bring: it says why they wait.
    if (!holds_.shown()) {
        if (onboarding_ && holds_.any()) onboarding_->bringToFront();
        return;
    }
    // A hold can be on show without a window yet, since presentHoldNow creates the window on a
    // later turn.
    if (!holdWindow_) return;
    setActivationPolicy(ActivationPolicy::regular);
    holdWindow_->raiseForReview();
    updateActivationPolicy();
}

void AppController::presentHoldNow(const QUuid& id) {
    const Hold* shown = holds_.shown(id);
    if (!shown) return;  // finished in the meantime
    // The window is made for the first hold and reused for later ones. If there is no factory, or
    // it returns nothing, the hold stays in the queue unanswered.
    if (!holdWindow_ && environment_.windows.makeHoldWindow) holdWindow_ = environment_.windows.makeHoldWindow();
    if (holdWindow_) {
        const Hold& hold = *shown;
        HoldPresentation presentation;
        presentation.holdID = hold.id;
        presentation.dissected = hold.url;
        presentation.signals = hold.signals;
        // The name is left out unless the user lets source applications be shown; record applies
        // the same setting to the history.
        if (hold.source && settingsOverlay_->effective().showSourceApp) presentation.sourceApp = hold.source->name;
        presentation.checkedByHand = hold.source && hold.source->checkedByHand;
        presentation.isDemo = hold.isDemo;
        presentation.queuedCount = static_cast<int>(holds_.waitingCount());
        // A demonstration is built with an empty time, which would otherwise read as the start of
        // 1970. For real links the time is cut to whole milliseconds: 1.2345 seconds after the
        // epoch becomes 1234.
        if (!hold.isDemo) {
            presentation.heldAt = QDateTime::fromMSecsSinceEpoch(
                std::chrono::duration_cast<std::chrono::milliseconds>(hold.heldAt.time_since_epoch()).count());
        }
        // A hold that was pushed back behind a demonstration is presented again through here, so
        // the state of its cloud check has to be handed over anew.
        presentation.cloudCheckRunning = hold.cloudCheckRunning;
        presentation.cloudCheckResult = hold.cloudCheckResult;
        holdWindow_->presentHold(this, presentation);
        // Centred on its first presentation only; later holds leave the window where the user put
        // it.
        if (!holdWindow_->hasEverPresented()) {
            holdWindow_->centre();
            holdWindow_->setHasEverPresented(true);
        }
    }
    setActivationPolicy(ActivationPolicy::regular);
    environment_.shell->activate();
    if (holdWindow_) holdWindow_->bringToFront();
    updateActivationPolicy();
}

// Ends one hold with the user's answer. The hold is taken out of the queue first, so a second
// answer with the same id finds nothing and does nothing. A demonstration is neither opened nor
// recorded, whatever the answer.
void AppController::finishHold(const QUuid& holdID, Activity::Outcome outcome, bool thenOpen) {
    std::optional<Hold> finished = holds_.finish(holdID);
    if (!finished) return;
    Hold hold = std::move(*finished);
    if (!hold.isDemo) {
        if (thenOpen) {
            QPointer<AppController> weak(this);
            // The address is copied out because hold is moved into the callback in the same call.
            // Passing hold.url.url directly could hand forward a string that has already been
            // emptied.
            const std::string url = hold.url.url;
            // The outcome is recorded only once the browser has answered: the user's choice if it
            // accepted, handoffFailed if not. The next hold below does not wait for that.
            forward(url, [weak, hold = std::move(hold), outcome](bool accepted) {
                if (!weak) return;
                weak->record(hold.url, accepted ? outcome : Activity::Outcome::handoffFailed, hold.signals, hold.source,
                             hold.cloudCheckSummary);
            });
        } else {
            record(hold.url, outcome, hold.signals, hold.source, hold.cloudCheckSummary);
        }
    }
    updateActivationPolicy();
    presentNextHold();
}

void AppController::holdDidTrustDomain(const QUuid& holdID) {
    QPointer<AppController> weak(this);
    // The policy is tested when the user answers, not when the link was held. The hold stays on
    // show until the alert is dismissed, and then ends unopened as heldWentBack.
    if (settingsOverlay_->policy().disableTrustedSiteBypass) {
        AlertContent content;
        content.style = AlertContent::Style::informational;
        content.message = T("Trusted-site bypass is disabled by your organization");
        content.informativeText = T("The link was not opened and the trusted-sites list was left unchanged.");
        content.buttons = {T("OK")};
        environment_.alerts->present(content, [weak, holdID](int) {
            if (weak) weak->finishHold(holdID, Activity::Outcome::heldWentBack, false);
        });
        return;
    }
    const Hold* shown = holds_.shown(holdID);
    // A demonstration adds nothing to the trusted sites and goes straight on to finishHold.
    if (shown && !shown->isDemo && shown->url.registrableDomain) {
        const TrustList::AddResult result = trust_->add(*shown->url.registrableDomain);
        // The link opens only after the domain has been taken into the list. On either of these
        // two results it stays closed, and the hold ends when the alert is dismissed.
        if (result.kind == TrustList::AddResult::Kind::rejected || result.kind == TrustList::AddResult::Kind::failed) {
            AlertContent content;
            content.style = AlertContent::Style::critical;
            content.message = T("This domain could not be trusted");
            content.informativeText =
                TF("Glintwatch left the trusted-sites list unchanged and did not open the link. Check that you can "
                   "write to %@, then click the link again to trust its site or to open it just once.",
                   environment_.trustFile.parent_path().string());
            content.buttons = {T("OK")};
            environment_.alerts->present(content, [weak, holdID](int) {
                if (weak) weak->finishHold(holdID, Activity::Outcome::heldWentBack, false);
            });
            return;
        }
    }
    finishHold(holdID, Activity::Outcome::heldTrusted, true);
}

// Hands an address to the browser and reports through completion whether it was accepted. After a
// failure, completion(false) waits until the user dismisses the alert, so the history entry is
// written only then. If the controller is gone, there is no alert and the answer is passed on at
// once. The completion may be empty, as it is for the help page.
void AppController::forward(const std::string& url, std::function<void(bool)> completion) {
    QPointer<AppController> weak(this);
    const std::optional<std::string> target = settingsOverlay_->effective().targetBrowserBundleID;
    auto answer = [weak, completion = std::move(completion), chosen = target.has_value()](bool accepted) {
        if (accepted || !weak) {
            if (completion) completion(accepted);
            return;
        }
        weak->showHandoffFailure(
            [completion] {
                if (completion) completion(false);
            },
            chosen);
    };
    // With no way to open a browser, the link takes the same path as a refusal, alert included.
    if (!environment_.openInBrowser) {
        answer(false);
        return;
    }
    // Before a browser is chosen, links go to the one that held the role before Glintwatch.
    std::optional<std::string> previous;
    if (!target && incumbentBrowser_) previous = incumbentBrowser_->bundleID;
    // The earlier browser is passed only when no target is chosen, so a failing chosen browser
    // comes with no such fallback from here.
    environment_.openInBrowser(url, target, std::move(answer), previous);
}

void AppController::showHandoffFailure(std::function<void()> dismissed, bool browserChosen) {
    environment_.shell->activate();
    AlertContent content;
    content.style = AlertContent::Style::warning;
    content.message = T("The link could not be opened");
    // Only a browser the user chose can be said not to have accepted it.
    content.informativeText =
        browserChosen
            ? T("Glintwatch checked it, but the chosen browser did not accept it. Choose an installed browser in "
                "Settings and try again.")
            : T("No browser has been chosen yet, and no installed browser opened it. Choose a browser in Settings "
                "and try again.");
    content.buttons = {T("Open Settings"), T("OK")};
    QPointer<AppController> weak(this);
    // The button number is the position in the list above: 0 is Open Settings, 1 is OK. Reordering
    // the buttons means changing this test. The dismissed callback runs for either button, even
    // when the controller is gone, so the caller still gets its answer.
    environment_.alerts->present(content, [weak, dismissed = std::move(dismissed)](int button) {
        if (weak && button == 0) weak->openMain(MainSection::settings);
        if (dismissed) dismissed();
    });
}

// Runs the staged link through the same dissection and verdict as a real one, so the signals shown
// are the engine's own. If the link does not parse, signals stays empty and the one check below
// covers both failures.
void AppController::presentDemoHold(const std::string& sourceApp) {
    const std::optional<WebURL> link = WebURL::parse(demonstrationLink);
    std::optional<std::vector<Signal>> signals;
    DissectedURL dissected;
    if (link) {
        dissected = DissectedURL::dissect(*link, threatLists_.psl());
        // The two true values hold shorteners and allow the trusted-site bypass whatever the
        // user's settings or the policy say.
        signals = Verdict::decide(dissected, trust_->snapshot(), threatLists_, true, true);
    }
    if (!signals) {
        Log::info("demo-hold: staged URL did not hold \u2014 engine or seed regressed");
        return;
    }
    Hold hold{QUuid::createUuid(), dissected, std::move(*signals), LinkSource{sourceApp, std::nullopt}, std::nullopt,
              true, {}, false, std::nullopt};
    // Shown at once, in front of held links that wait (the one on show waits first behind it):
    // the user asked to see it, where they are.
    if (holds_.putFirst(std::move(hold))) {
        presentNextHold();
    } else {
        Log::info("demo-hold: held URL queue full");
    }
}

// Takes a link from the check prompt. The third value of the source marks it as checked by hand,
// which the hold window is told. Before launch the link is queued with the same mark, and a full
// queue counts it as one refused link.
void AppController::ingestManualLink(const WebURL& link) {
    const LinkSource source{T("Checked by hand"), std::nullopt, true};
    if (launched_) {
        decideLink(link, source, true);
        return;
    }
    if (!pendingURLs_.append(PendingLink{link, source, true})) accountForRefusedLinks(1);
}

void AppController::menuCheckALink() {
    // One prompt at a time: while it exists, the command only shows it again.
    if (checkLinkPrompt_) {
        checkLinkPrompt_->show();
        return;
    }
    if (!environment_.windows.makeCheckLinkPrompt) return;
    QPointer<AppController> weak(this);
    CheckLinkPromptInterface::Callbacks callbacks;
    callbacks.onSubmit = [weak](const WebURL& link) {
        if (weak) weak->ingestManualLink(link);
    };
    callbacks.onClose = [weak] {
        if (!weak) return;
        // Released on a later turn: the prompt may still be running the code that closed it.
        QTimer::singleShot(0, weak.data(), [weak] {
            // The controller is tested again because it may have been destroyed between the two
            // turns.
            if (!weak) return;
            weak->checkLinkPrompt_.reset();
            weak->updateActivationPolicy();
        });
    };
    checkLinkPrompt_ = environment_.windows.makeCheckLinkPrompt(CheckLinkPromptInterface::Purpose::localCheck,
                                                                std::move(callbacks));
    if (!checkLinkPrompt_) return;
    checkLinkPrompt_->show();
    updateActivationPolicy();
}

void AppController::record(const DissectedURL& url, Activity::Outcome outcome, const std::vector<Signal>& signals,
                           const std::optional<LinkSource>& source,
                           const std::optional<std::string>& cloudCheckSummary) {
    Activity::Entry entry;
    entry.id = QUuid::createUuid();
    // The entry carries the time of recording, not the time the link was held. For a held link
    // this is after the user's answer and, if it was opened, after the browser's.
    entry.date = environment_.now ? environment_.now() : Activity::systemNow();
    // The address is redacted before it enters the entry, so the history does not receive the
    // original form.
    entry.urlString = URLPrivacy::redactedForStorage(url.original);
    entry.registrableDomain = URLPrivacy::publicRegistrableDomain(url.original);
    entry.outcome = outcome;
    // The two lists grow together: the same index in each describes the same signal.
    for (const Signal& signal : signals) {
        entry.signalKinds.push_back(signal.kind);
        entry.signalTexts.push_back(signal.explanation);
    }
    if (source && settingsOverlay_->effective().showSourceApp) {
        entry.sourceApp = source->name;
        entry.sourceBundleID = source->bundleID;
    }
    entry.cloudCheckSummary = cloudCheckSummary;
    activity_->record(entry);
    // Must follow the recording, so that what is refreshed already includes the new entry.
    refreshAfterStateChange();
}

}  // namespace gw
