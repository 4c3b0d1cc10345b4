// The Trusted Sites pane's actions: adding a domain or link, removing one or all, copying,
// the search, and the status line that reports each.
#include "ui/main/TrustedSitesPane.h"

#include <QApplication>
#include <QClipboard>
#include <QUrl>

#include "app/windows/MainWindowHost.h"
#include "engine/DissectedURL.h"
#include "stores/Localization.h"
#include "ui/kit/Announce.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanSearchField.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/DestructiveConfirmation.h"
#include "ui/kit/FieldText.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/TrustedRows.h"

namespace gw {

namespace {

QString qs(const std::string& value) { return QString::fromStdString(value); }

// The user's text as a host, for the wording of the added message only.
std::string typedHost(const QString& raw) {
    QString value = raw.trimmed().toLower();
    if (value.contains(QLatin1String("://"))) {
        // Only text with a scheme goes through QUrl, which would read a bare "example.com" as a
        // path and report an empty host. A link that does not parse keeps its lowercased text.
        const QUrl url(value);
        if (url.isValid() && !url.host().isEmpty()) value = url.host();
    }
    while (!value.isEmpty() && (value.front() == QLatin1Char('.') || value.front() == QLatin1Char('/'))) value.remove(0, 1);
    while (!value.isEmpty() && (value.back() == QLatin1Char('.') || value.back() == QLatin1Char('/'))) value.chop(1);
    // Dots and slashes are gone from both ends by now: "/example.com./" has become "example.com".
    // Text made of nothing else comes out empty, which addDomain() checks for.
    return value.toStdString();
}

}  // namespace

// Returns false for a hidden pane without touching the focus, and otherwise reports whether the
// field really took it.
bool TrustedSitesPane::focusSearch() {
    if (!isVisible()) return false;
    searchField_->setFocus(Qt::ShortcutFocusReason);
    return searchField_->hasFocus() || QApplication::focusWidget() == searchField_;
}

void TrustedSitesPane::setSearchText(const QString& value) {
    // The field is written only when its text differs, so a call that carries the field's own
    // current text leaves it untouched. The field keeps the spaces as typed, while the query in
    // searchText_ drops them at the ends.
    if (searchField_->text() != value) searchField_->setText(value);
    searchText_ = FieldText::trimmedSpacesAndTabs(value);
    refresh();
}

// The list decides what the text means, and its answer picks the branch. The field is cleared when
// the domain is on the list afterwards; after a rejected or failed add the text stays, so it can
// be corrected or tried again.
void TrustedSitesPane::addDomain() {
    if (host_ == nullptr) return;
    const QString raw = FieldText::trimmedSpacesAndTabs(addField_->text());
    if (raw.isEmpty()) return;
    const std::string typed = typedHost(raw);
    const TrustList::AddResult result = host_->trust().add(raw.toStdString());
    switch (result.kind) {
    case TrustList::AddResult::Kind::added: {
        addField_->clear();
        // The selection is kept as a domain, not a row number, and is set before refresh() so that
        // the redraw already works with it.
        selectedDomain_ = result.domain;
        pendingReveal_ = true;
        // Both sides are compared in ASCII form, so a Unicode spelling of the same domain does not
        // count as a different host. Typing "mail.example.com" when the list stores "example.com"
        // gives the longer message that explains the wider cover; typing "example.com" gives the
        // short one. A host without a canonical form is compared as typed.
        const std::string canonical = DissectedURL::canonicalASCIIHost(typed).value_or(typed);
        if (!typed.empty() && canonical != result.domain) {
            showStatus(qs(TF("Added %1$@ — it covers %2$@ and every other subdomain.", result.domain, typed)), false);
        } else {
            showStatus(qs(TF("Added %@.", result.domain)), false);
        }
        refresh();
        return;
    }
    case TrustList::AddResult::Kind::alreadyTrusted:
        addField_->clear();
        // An active search could filter out the very entry that is about to be selected, so the
        // query is emptied before refresh().
        searchText_.clear();
        searchField_->clear();
        selectedDomain_ = result.domain;
        pendingReveal_ = true;
        showStatus(qs(TF("%@ is already on the list.", result.domain)), false);
        refresh();
        return;
    case TrustList::AddResult::Kind::rejected:
        // The status line is cleared by hand because showStatus() would also hide addError_. Since
        // showStatus() hides the hint and this branch hides the status, the two do not show
        // together.
        statusLabel_->setText(AttributedText({}, Fonts::system(11), Theme::inkMute));
        statusLabel_->hide();
        addError_->show();
        Announce::post(addHint(), window(), true);
        return;
    case TrustList::AddResult::Kind::failed:
        showStatus(textNamingDataFolder("Could not save the trusted site — the list was not changed. Check "
                                        "that you can write to %@ and try again."),
                   true);
        return;
    }
}

void TrustedSitesPane::removeRow(int row) { removeEntry(row); }

void TrustedSitesPane::removeSelected() {
    // No selection becomes -1, which the range check in removeEntry() turns into a no-op.
    removeEntry(paged_->selectedRow().value_or(-1));
}

void TrustedSitesPane::removeEntry(int row) {
    if (host_ == nullptr || row < 0 || row >= int(rows_.size())) return;
    // The next selection is picked while rows_ still holds the removed row: the one below, else
    // the one above, else none. With rows a, b, c, removing b selects c, removing c selects b, and
    // removing a sole row clears the selection. Domains are copied out because row numbers and
    // entries shift once the list changes.
    std::optional<std::string> neighbour;
    if (row + 1 < int(rows_.size())) neighbour = rows_[std::size_t(row) + 1].domain;
    else if (row > 0) neighbour = rows_[std::size_t(row) - 1].domain;
    const std::string domain = rows_[std::size_t(row)].domain;
    if (!host_->trust().remove(domain)) {
        showStatus(textNamingDataFolder("Could not remove the trusted site — the list was not changed. "
                                        "Check that you can write to %@ and try again."),
                   true);
        return;
    }
    // The selection moves only after the list confirmed the removal, so a failed one leaves the
    // pane as it was.
    selectedDomain_ = neighbour;
    showStatus(qs(TF("Removed %@ from Trusted Sites.", domain)), false);
    refresh();
}

void TrustedSitesPane::copyDomain() {
    const TrustList::Entry* entry = selectedEntry();
    if (entry == nullptr) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(qs(entry->domain));
    }
}

void TrustedSitesPane::removeAll() {
    if (host_ == nullptr || host_->trust().entries().empty()) return;
    // The answer can come after the pane is gone or has lost its host, so the callback holds a
    // guarded pointer and checks both again before it changes anything.
    QPointer<TrustedSitesPane> self(this);
    QWidget* sheetWindow = isVisible() ? window() : nullptr;
    confirmDestructive(qs(TP("Remove all %d trusted sites?", static_cast<long long>(host_->trust().entries().size()))),
                       text("Links from these sites go back to being checked like any other."), text("Remove All"),
                       text("Cancel"), sheetWindow, [self](bool confirmed) {
                           if (!confirmed || !self || self->host_ == nullptr) return;
                           if (!self->host_->trust().removeAll()) {
                               self->showStatus(textNamingDataFolder("Could not remove the trusted sites — "
                                                                     "the list was not changed. Check that "
                                                                     "you can write to %@ and try again."),
                                                true);
                               return;
                           }
                           self->selectedDomain_.reset();
                           self->showStatus(text("Trusted Sites is now empty."), false);
                           self->refresh();
                       });
}

// Takes down the add field's hint whenever a new status arrives. An empty value hides the line,
// which is how a cancelled import removes its "Reading the list…" message.
void TrustedSitesPane::showStatus(const QString& value, bool isError) {
    addError_->hide();
    statusIsError_ = isError;
    AttributedText styled(value, Fonts::system(11), isError ? Theme::danger : Theme::inkSoft);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    statusLabel_->setText(styled);
    statusLabel_->setVisible(!value.isEmpty());
    Announce::post(value, window(), isError);
}

}  // namespace gw
