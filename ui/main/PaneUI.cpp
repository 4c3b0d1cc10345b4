/*
 * Builds the small widgets panes share (card headings, captions, a centred empty-state label) and
 * runs the choice of how long link history is kept. A retention dropdown is first filled by
 * configureRetentionDropdown, then synced by showRetention from the effective settings. A pick
 * goes through chooseRetention, which counts the entries that would be lost, asks first if there
 * are some, and writes the setting through the host. The position in the popup is the shared key:
 * it indexes both retentionDays and retentionTitles.
 */
#include "ui/main/PaneUI.h"

#include <QEvent>
#include <QPointer>

#include <algorithm>

#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/Settings.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/DestructiveConfirmation.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"

namespace gw::PaneUI {

namespace {

// Keeps a label centred on the view it was placed on.
class CentreKeeper final : public QObject {
public:
    // The view owns the keeper as its QObject parent, so it needs no other owner and goes when the
    // view does.
    CentreKeeper(AttributedLabel* label, QWidget* view) : QObject(view), label_(label), view_(view) {
        view->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A view gets LayoutRequest when a child's size hint changes, so the label can be placed
        // again without a resize.
        if (watched == view_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) place();
        // False lets the view handle the event as usual.
        return false;
    }

private:
    void place() {
        if (!label_ || !view_) return;
        // Leaves at least 18 on each side and caps the width at the label's preferred maximum, or
        // 500 without one. With no preferred maximum, a view 400 wide gives 364 at x 18, and one
        // 700 wide gives 500 at x 100. Below 36 the width stays at 0 rather than going negative.
        const int width = std::max(0, std::min(int(label_->preferredMaxWidth() > 0 ? label_->preferredMaxWidth() : 500),
                                               view_->width() - 36));
        const int height = label_->heightForWidth(width);
        label_->setGeometry((view_->width() - width) / 2, (view_->height() - height) / 2, width, height);
    }

    // The label may be deleted before the view; the pointer then turns null and place() does
    // nothing.
    QPointer<AttributedLabel> label_;
    QPointer<QWidget> view_;
};

}  // namespace

AttributedLabel* cardHeading(const QString& title) {
    auto* label = new AttributedLabel(Theme::tightTitle(title, 15, Qt::AlignLeft));
    label->setMaxLines(1);
    label->setObjectName(QString::fromLatin1(PaneHeader::navigationTargetName));
    label->setAccessibleName(title);
    return label;
}

AttributedLabel* caption(const QString& value, double width) { return wrappingLabel(value, 11, Theme::inkMute, width); }

void centreEmptyState(AttributedLabel* label, QWidget* view) {
    // Reparenting comes first because the keeper sets the geometry in the view's coordinates.
    label->setParent(view);
    new CentreKeeper(label, view);
}

// The order must match retentionDays, entry for entry.
QStringList retentionTitles() { return {text("Off"), text("7 days"), text("30 days"), text("90 days")}; }

void configureRetentionDropdown(CleanDropdown* dropdown, std::function<void()> changed) {
    CleanDropdownPopUp* popup = dropdown->popup();
    popup->addItems(retentionTitles());
    popup->setAccessibleName(text("How many days of link history to keep"));
    // QComboBox emits activated only for a user's pick, so the setCurrentIndex calls in
    // showRetention and chooseRetention don't run `changed`.
    QObject::connect(popup, &QComboBox::activated, dropdown, [changed = std::move(changed)](int) {
        if (changed) changed();
    });
}

// A number of days that is not in the list shows as the first choice.
int retentionIndex(std::int64_t days) {
    const auto found = std::find(retentionDays.begin(), retentionDays.end(), days);
    return found == retentionDays.end() ? 0 : int(found - retentionDays.begin());
}

bool retentionIsManaged(const ManagedSettingsOverlay& overlay) {
    return overlay.policy().historyRetentionDays.has_value();
}

QString managedNote() { return text("Managed by your organization."); }

// Shows the effective value rather than the stored one, so a policy's pin is what the user sees.
// The popup must already have its items, or the index can't be set.
void showRetention(CleanDropdown* dropdown, const ManagedSettingsOverlay& overlay) {
    dropdown->popup()->setCurrentIndex(retentionIndex(overlay.effective().historyRetentionDays));
    const bool managed = retentionIsManaged(overlay);
    dropdown->setEnabled(!managed);
    dropdown->setToolTip(managed ? managedNote() : QString());
}

int entriesRemovedBy(const std::vector<Activity::Entry>& entries, std::int64_t days, Activity::Date now) {
    return int(std::count_if(entries.begin(), entries.end(), [&](const Activity::Entry& entry) {
        return Activity::sweepRemoves(entry.date, days, now);
    }));
}

void applyRetentionSelection(CleanDropdownPopUp* popup, MainWindowHost* host) {
    if (host == nullptr) return;
    // currentIndex is -1 when nothing is selected; the clamp turns that into the first choice.
    const int index = std::clamp(popup->currentIndex(), 0, int(retentionDays.size()) - 1);
    const std::int64_t days = retentionDays[std::size_t(index)];
    host->updateSettings([days](Settings& settings) { settings.historyRetentionDays = days; });
}

void chooseRetention(CleanDropdown* dropdown, MainWindowHost* host, QWidget* window, Activity::Date now,
                     std::function<void(bool)> done) {
    if (host == nullptr) return;
    const ManagedSettingsOverlay& overlay = host->settingsOverlay();
    const int index = std::clamp(dropdown->popup()->currentIndex(), 0, int(retentionDays.size()) - 1);
    const std::int64_t days = retentionDays[std::size_t(index)];
    const std::int64_t current = overlay.effective().historyRetentionDays;
    // Under a managed pin the effective retention does not move, so nothing is removed.
    const bool changesEffective = !retentionIsManaged(overlay) && days != current;
    // Zero also covers a pinned or unchanged value, so those skip the question. Going from 90 days
    // to 7 asks only if sweepRemoves picks at least one entry for 7.
    const int removed = changesEffective ? entriesRemovedBy(host->activity().entries(), days, now) : 0;
    QPointer<CleanDropdown> guard(dropdown);
    if (removed == 0) {
        applyRetentionSelection(dropdown->popup(), host);
        if (done) done(true);
        return;
    }
    const QString message = days == 0 ? text("Turn off history?")
                                      : QString::fromStdString(TF("Keep %@?", retentionTitles()[index].toStdString()));
    const QString informative = days == 0 ? QString::fromStdString(TP("%d entries will be removed.", removed))
                                          : QString::fromStdString(TP("%d older entries will be removed.", removed));
    confirmDestructive(message, informative, text("Remove Entries"), text("Cancel"), window,
                       [guard, host, days, done = std::move(done)](bool confirmed) {
                           // The answer can come after the dropdown is gone; then neither the
                           // setting nor `done` is touched.
                           if (!guard) return;
                           if (confirmed) {
                               // Uses the days captured when the question was asked, so the count
                               // the user agreed to belongs to the value written.
                               host->updateSettings([days](Settings& settings) { settings.historyRetentionDays = days; });
                           } else {
                               // The popup already shows the refused pick, so it is set back to
                               // the value still in force.
                               guard->popup()->setCurrentIndex(
                                   retentionIndex(host->settingsOverlay().effective().historyRetentionDays));
                           }
                           if (done) done(confirmed);
                       });
}

}  // namespace gw::PaneUI
