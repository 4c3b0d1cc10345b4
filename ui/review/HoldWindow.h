// The window in which a held link waits for the user's decision. The application controller makes
// one and reuses it for every hold; it shows why the link was held and offers Go Back, Open Anyway
// and (when the link has a registrable domain) Trust This Domain. The window decides nothing: every
// answer goes back to the host exactly once per hold, guarded by `decided`.
//
// All content is laid out with explicit frames inside the container of a scroll area and rebuilt
// from scratch by rebuild(); focus survives a rebuild by role. Text from the link is always shown
// as plain text, with control and bidirectional formatting characters made visible.
//
// The text functions (highlighting of the address, domain and action emphasis) are static and
// pure; they live in HoldWindowText.cpp.
#pragma once

#include <QDateTime>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/windows/HoldWindowInterface.h"
#include "engine/DissectedURL.h"
#include "engine/Signal.h"
#include "online/cloudcheck/HoldCheckAvailability.h"
#include "online/cloudcheck/CloudCheck.h"
#include "stores/Activity.h"
#include "ui/kit/AttributedText.h"
#include "ui/kit/DynamicColor.h"
#include "ui/review/HoldWindowInput.h"

class QAbstractButton;
class QFont;
class QMenu;
class QRect;
class QScrollArea;
class QTimer;
class QToolButton;
class QVariantAnimation;
class QWidget;

namespace gw {

class AttributedLabel;
class BadgePill;
class Decoration;
class HoldHost;
class HoldPanel;
class PillButton;

// A range of UTF-16 code units, as QString positions count them.
struct TextRange {
    int start = 0;
    int length = 0;
    bool operator==(const TextRange&) const = default;
};

class HoldWindow final : public QObject, public HoldWindowInterface {
    Q_OBJECT
public:
    // The keyboard-focusable controls by role; focus is remembered as a role across rebuilds.
    enum class LogicalFocus { goBack, openAnyway, trustDomain, cloud, flight, disclosure };

    // Progress of a Cloud Check started from this window.
    struct CloudState {
        enum class Kind { failed, idle, checking };
        Kind kind = Kind::idle;
        QString message;  // for `failed`
    };

    // Fixed measures.
    static constexpr double minimumWidth = 660;
    static constexpr double maximumWidth = 860;
    static constexpr double inset = 24;
    static constexpr double cardPad = 24;
    static constexpr double chipSize = 56;
    static constexpr double detailRowMinimum = 18;
    static constexpr double lockupMark = 22;
    static constexpr double lockupWordmark = 15;
    static constexpr int linkMaxLines = 6;
    static constexpr double linkMaxHeight = 104;
    static constexpr int disclosureMilliseconds = 220;

    HoldWindow();
    ~HoldWindow() override;

    // HoldWindowInterface: the controller's presentation steps.
    // Ends an undecided earlier hold as went-back, takes the new hold's fields, marks it undecided
    // with fresh state and rebuilds the content.
    void presentHold(HoldHost* host, const HoldPresentation& hold) override;
    void updateQueueDepth(int waiting) override;
    bool hasEverPresented() const override { return hasEverPresented_; }
    void setHasEverPresented(bool presented) override { hasEverPresented_ = presented; }
    void centre() override;
    // Shows the window above others, makes it active and gives Go Back the focus, scrolled into view.
    void bringToFront() override;

    // The menu-bar panel's "review the waiting hold": false (and nothing happens) while no hold is
    // on show or it is already answered; otherwise raises the window like bringToFront().
    bool raiseForReview() override;
    // A new held link or a start without one: the window of an undecided hold comes back
    // un-minimised and in front, focus kept.
    bool bringBack() override;
    // Rebuilds an undecided hold when the host's Cloud Check or Flight Check answers changed.
    void refreshOffers() override;
    // Hides the window and forgets the hold on show, telling the host nothing.
    void withdraw() override;

    // The decisions. Each answers the hold on show at most once, closes the window, then tells the host.
    void goBack();
    void openAnyway();
    void trustDomain();

    // Lays out the whole content for the current state, then gives focus back to `restoring` (or,
    // without it, to the role that had focus before).
    void rebuild(std::optional<LogicalFocus> restoring = std::nullopt);
    std::optional<LogicalFocus> currentLogicalFocus() const;
    void restoreLogicalFocus(std::optional<LogicalFocus> role);

    // Spoken for screen readers while the window is visible (priority 50 progress, 90 failure).
    void announce(const QString& text, int priority);

    // Investigations (HoldWindowInvestigation.cpp). "Check in the Cloud": asks the host again and
    // starts a Cloud Check only when it is available. The exchange itself: state `checking`, the
    // host runs the check, and its answer is taken only while the same hold is on show undecided.
    void checkInCloud();
    void submitCloudCheck();
    // "Flight Check…": asks the host again and, when available, hands it the exact address. The
    // hold stays undecided and the window open.
    void requestFlightCheck();

    // "More details", and the link's menu actions.
    void toggleDetails();
    void copyAddress();
    void copyDomain();
    QMenu* addressContextMenu(QWidget* parent);

    // The window and its state (tests, screenshots and the application's alerts read these).
    QWidget* window() const;
    QWidget* container() const { return container_; }
    bool decided() const { return decided_; }
    bool detailsVisible() const { return detailsVisible_; }
    int queuedCount() const { return queuedCount_; }
    double width() const { return width_; }
    double collapsedHeight() const { return collapsedHeight_; }
    double expandedHeight() const { return expandedHeight_; }
    const std::optional<QUuid>& holdID() const { return holdID_; }
    const std::optional<DissectedURL>& dissected() const { return dissected_; }
    const std::vector<QWidget*>& detailViews() const { return detailViews_; }
    PillButton* goBackButton() const { return goBackButton_; }
    PillButton* openAnywayButton() const { return openAnywayButton_; }
    PillButton* trustDomainButton() const { return trustDomainButton_; }
    QToolButton* disclosureButton() const { return disclosureButton_; }
    AttributedLabel* queueCaption() const { return queueCaption_; }
    PillButton* cloudButton() const { return cloudButton_; }
    PillButton* flightButton() const { return flightButton_; }
    const CloudState& cloudState() const { return cloudState_; }
    const std::optional<CloudCheck::Result>& cloudResult() const { return cloudResult_; }
    AttributedLabel* cloudResultEyebrow() const { return cloudResultEyebrow_; }
    // The small progress indicator beside "Checking in the Cloud…" (none otherwise).
    QWidget* cloudProgress() const { return cloudProgress_; }
    BadgePill* verdictPill() const { return verdictPill_; }
    QWidget* linkView() const { return linkView_; }
    // Every label and text view of the current content, for reading what is shown.
    QStringList shownTexts() const;
    // How often the queue caption was refreshed (tests).
    int queueCaptionRefreshes() const { return queueCaptionRefreshes_; }

    // Animations: off follows the desktop (no animations), on lets "More details" animate. Unset: the
    // desktop's setting decides.
    static void setAnimationsOverride(std::optional<bool> enabled);

    // The clock the context line's "a moment ago" or "4 minutes ago" is measured by (the system's
    // when unset); the line follows it while the window shows.
    void setClock(std::function<QDateTime()> now);
    // The context line's text for the hold on show, at the clock's time.
    QString contextText() const;

    // What the window takes as the user's answer (HoldWindowInput), and the clock it measures how
    // long a hold has been on screen by (steady time when unset).
    const HoldWindowInput& input() const { return *input_; }
    void setInputClock(HoldWindowInput::Clock now);

    // ---- Text functions (pure) ----

    // The full address styled for the card: monospaced 13, the host in ink and semibold, punycode
    // labels and single-scalar look-alike characters in the danger colour; wraps at any character.
    // Ranges refer to the link's source text; show it through visibleText().
    static AttributedText highlightedURL(const DissectedURL& link);
    // Where the host or the Unicode host stands in the text as a whole host (case ignored).
    static std::vector<TextRange> hostRanges(const QString& text, const QString& host, const QString& unicodeHost);
    // Labels starting with "xn--" at the start of the text or after ".", "/", "@" or ":".
    static std::vector<TextRange> punycodeHighlightRanges(const QString& text);
    // Characters made of one scalar above U+007F that the confusables table maps.
    static std::vector<TextRange> lookalikeRanges(const QString& text);
    // Domain names inside prose.
    static std::vector<TextRange> domainRanges(const QString& text);
    // The text in the font and colour, with every domain name set semibold.
    static AttributedText emphasisingDomains(const QString& text, const QFont& font, DynamicColor color);
    // The text in the font and colour, with every decision button's title semibold in `emphasis`.
    static AttributedText emphasisingActions(const QString& text, const QFont& font, DynamicColor color,
                                             DynamicColor emphasis);
    // The consequence note: the verbs (with the trust sentence when trust is offered) and the caveat.
    static std::pair<QString, QString> consequenceParts(bool offersTrust);
    // The same styled text with every control or bidirectional formatting character replaced by its
    // visible stand-in (in the style of the character it replaces).
    static AttributedText visibleText(const AttributedText& text);

    // The content width that lets equal-width decision buttons fit their longest title: 660 to 860.
    static double widthFitting(const std::vector<PillButton*>& buttons);
    // The details-row title of a finding's kind.
    static QString signalDetailName(Signal::Kind kind);
    // The message shown and announced for a failed Cloud Check.
    static QString cloudFailureMessage(const CloudCheck::CheckError& error);
    // The result's sentence about the domain's age.
    static QString cloudAgeSentence(std::optional<int> domainAgeDays);

private:
    void build();
    void decide(Activity::Outcome outcome, bool thenOpen, bool trust);
    void windowWillClose();
    void clearContent();
    std::vector<PillButton*> decisionButtons(const DissectedURL& link);
    // The Cloud Check and Flight Check buttons the host's answers call for, Cloud Check first; they
    // sit right-aligned in the control row beside "More details".
    std::vector<PillButton*> investigationButtons();
    void takeCloudAnswer(const QUuid& holdID, const CloudCheck::Answer& answer);
    // The Cloud Check status line under the consequence note; returns the running y.
    double buildCloudStatusLine(double y);
    // The Cloud Check result section of the details; returns the running y.
    double buildCloudResultSection(double y);
    void refreshQueueCaption();
    // Puts the context line's text as the clock now has it, when it changed.
    void refreshContextLine();
    double buildDetails(const DissectedURL& link, double top);
    double detailRow(const QString& title, const QString& value, double y);
    double detailSentence(const AttributedText& text, double y);
    void restyleDisclosureButton();
    void applyDisclosure(bool animated);
    void finishDisclosure();
    QRect frameForContentHeight(double height) const;
    void setWindowRect(const QRect& rect);
    // The window manager's frame around the window, as Qt knows it (none before it is framed).
    QMargins frameMargins() const;
    void fitToFrame();
    bool animationsEnabled() const;

    HoldHost* host_ = nullptr;
    std::unique_ptr<HoldPanel> window_;
    HoldWindowInput* input_ = nullptr;  // owned by the window
    QScrollArea* scrollView_ = nullptr;
    QWidget* container_ = nullptr;
    std::optional<QUuid> holdID_;
    std::optional<DissectedURL> dissected_;
    std::vector<Signal> signals_;
    std::optional<std::string> sourceApp_;
    bool checkedByHand_ = false;
    bool isDemo_ = false;
    int queuedCount_ = 0;
    bool decided_ = true;
    bool detailsVisible_ = false;
    CloudState cloudState_;
    double width_ = minimumWidth;
    double collapsedHeight_ = 0;
    double expandedHeight_ = 0;
    QMargins fittedMargins_;  // the frame the window was last sized for
    std::vector<QWidget*> detailViews_;
    QToolButton* disclosureButton_ = nullptr;
    PillButton* cloudButton_ = nullptr;
    PillButton* flightButton_ = nullptr;
    // The host's answers the investigation buttons were last built from.
    HoldCloudCheckAvailability offeredCloud_;
    HoldFlightCheckAvailability offeredFlight_;
    QWidget* cloudProgress_ = nullptr;
    std::optional<CloudCheck::Result> cloudResult_;
    PillButton* goBackButton_ = nullptr;
    PillButton* openAnywayButton_ = nullptr;
    PillButton* trustDomainButton_ = nullptr;
    BadgePill* verdictPill_ = nullptr;
    AttributedLabel* queueCaption_ = nullptr;
    double headerMarkMaxX_ = 0;
    AttributedLabel* cloudResultEyebrow_ = nullptr;
    bool hasEverPresented_ = false;

    QWidget* linkView_ = nullptr;
    std::vector<std::unique_ptr<Decoration>> decorations_;
    QPointer<QVariantAnimation> disclosureAnimation_;
    int queueCaptionRefreshes_ = 0;
    std::optional<QDateTime> heldAt_;
    std::function<QDateTime()> now_;
    AttributedLabel* contextLine_ = nullptr;
    QTimer* contextTimer_ = nullptr;
};

}  // namespace gw
