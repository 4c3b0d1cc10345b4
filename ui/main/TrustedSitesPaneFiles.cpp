// The Trusted Sites pane's import and export: the file dialog and drops, the bounded read away
// from the main thread, the question asked before anything is added, and the private export.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QThreadPool>
#include <QUrl>

#include <system_error>

#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "stores/PrivateFile.h"
#include "stores/TrustList.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/FileDialogState.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/WindowText.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/TrustedRows.h"
#include "ui/main/TrustedSitesPane.h"
#include "ui/main/TrustedSitesQuestion.h"

namespace gw {

namespace {

// The refusal of a file, followed by what is wrong with it when a bound says so: a valid list can be
// refused only for its size, so that limit is named.
QString unfitFile(TrustedSitesText::Problem problem) {
    // The general sentence is always present; a reason is appended only for the problems worded
    // below, so any other problem shows the sentence alone.
    QString message =
        text("That file is not a bounded UTF-8 domain list — choose a plain-text file with one domain per line.");
    std::string reason;
    switch (problem) {
    case TrustedSitesText::Problem::tooLarge:
        // The traditional format counts in steps of 1024 but labels them KB and MB, and the
        // precision of 0 leaves out decimals.
        reason = TF("It is larger than %@, the most an import reads.",
                    QLocale().formattedDataSize(TrustedSitesText::kMaximumBytes, 0,
                                                QLocale::DataSizeTraditionalFormat).toStdString());
        break;
    case TrustedSitesText::Problem::tooManyLines:
        reason = TF("It has %d lines or more; an import takes fewer.",
                    static_cast<long long>(TrustedSitesText::kLineFeedLimit));
        break;
    case TrustedSitesText::Problem::lineTooLong:
        reason = TF("One of its lines is longer than %d bytes.", static_cast<long long>(TrustedSitesText::kMaximumLineBytes));
        break;
    case TrustedSitesText::Problem::containsNul:
    case TrustedSitesText::Problem::notUTF8:
        reason = T("It is not UTF-8 text.");
        break;
    default:
        break;
    }
    if (!reason.empty()) message += QLatin1Char(' ') + QString::fromStdString(reason);
    return message;
}

// A file dialog for one existing text file.
void chooseTextFile(QWidget* window, std::function<void(std::optional<std::filesystem::path>)> done) {
    // Returns before the user has answered: open() does not block, and the choice arrives through
    // `done`. The dialog deletes itself when closed, so nothing here keeps or frees it.
    FileDialogState::prepare();
    auto* dialog = new QFileDialog(window, text("Choose a text file with one domain per line."));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setMimeTypeFilters({QStringLiteral("text/plain")});
    auto answered = std::make_shared<bool>(false);
    // The shared flag lets `done` run at most once, even if the dialog reports its end again.
    // Cancelling also calls it, with an empty value, so the caller hears of either outcome.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, answered](int result) {
        if (*answered) return;
        *answered = true;
        std::optional<std::filesystem::path> chosen;
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            chosen = std::filesystem::path(dialog->selectedFiles().constFirst().toStdString());
        if (done) done(chosen);
    });
    dialog->open();
}

}  // namespace

void TrustedSitesPane::importList() {
    // The running flag is only tested here and gets set in importFile(). While the dialog is open
    // a drop can start an import, which is why importFile() tests it again.
    if (host_ == nullptr || importRunning_) return;
    QPointer<TrustedSitesPane> self(this);
    auto done = [self](std::optional<std::filesystem::path> chosen) {
        if (self && chosen) self->importFile(*chosen);
    };
    QWidget* sheetWindow = isVisible() ? window() : nullptr;
    if (chooseFile_) chooseFile_(sheetWindow, done);
    else chooseTextFile(sheetWindow, done);
}

void TrustedSitesPane::importFile(const std::filesystem::path& location) {
    if (host_ == nullptr || importRunning_) return;
    // Set before the read is queued, so a second import is turned away from this moment on. It
    // stays set through the read and the question; readFinished() and confirmImport() clear it on
    // their ways out.
    setImportRunning(true);
    showStatus(text("Reading the list…"), false);
    // The read runs on the global pool (which the application waits for before it ends); its
    // answer comes back to the main thread and is dropped when the pane is gone by then.
    QPointer<TrustedSitesPane> self(this);
    // The worker gets its own copy of the reader and the path and reads no member of the pane, so
    // setReader() or the pane's end during a read does not affect it.
    Reader reader = reader_;
    QThreadPool::globalInstance()->start([self, reader, location]() mutable {
        TrustedSitesText::ReadResult result = reader(location);
        // The application object is the receiver because the worker cannot tell whether the pane
        // still exists. The guarded pointer is only carried through the worker and tested on the
        // main thread, where widgets are destroyed. The result is moved along, so the file's text
        // is not copied at each step.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = std::move(self), location, result = std::move(result)]() mutable {
                if (self) self->readFinished(location, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void TrustedSitesPane::readFinished(const std::filesystem::path& location, TrustedSitesText::ReadResult result) {
    // The host may have been taken away during the read. The flag still has to be cleared, or the
    // import button would stay disabled.
    if (host_ == nullptr) {
        setImportRunning(false);
        return;
    }
    if (!result.text) {
        setImportRunning(false);
        showStatus(unfitFile(result.problem), true);
        return;
    }
    // The flag stays set here: confirmImport() now has the duty to clear it.
    confirmImport(location, std::move(*result.text));
}

void TrustedSitesPane::confirmImport(const std::filesystem::path& location, std::string fileText) {
    // The preview yields the domains this import would add to the current list. It decides whether
    // to ask and what the question says; nothing is changed by it.
    const std::vector<std::string> adds = TrustedRows::importPreview(host_->trust(), fileText);
    if (adds.empty()) {
        // Nothing would be added: the counts need no question.
        setImportRunning(false);
        // The import still runs, so that the status line replaces "Reading the list…" with the
        // counts or a refusal.
        applyImport(fileText);
        return;
    }
    std::vector<std::string> punycode;
    for (const std::string& domain : adds) {
        if (TrustedRows::hasPunycode(domain)) punycode.push_back(domain);
    }
    // Only the file's name goes into the question, not its folder. The count covers every domain
    // to be added, while the list holds just those with a punycode label.
    const Alert question = TrustedSitesQuestion::importAlert(
        int(adds.size()), QString::fromStdString(location.filename().string()), punycode, isVisible());
    QPointer<TrustedSitesPane> self(this);
    // The callback has to be copyable, so the text sits behind a shared pointer: copies of the
    // callback share one string. The running flag remains set while the question is open, which
    // keeps a second import from starting behind it.
    auto shared = std::make_shared<std::string>(std::move(fileText));
    Dialogs::alerts().present(question, isVisible() ? window() : nullptr, [self, shared](int answer) {
        if (!self) return;
        // Cleared for every answer, and ahead of the host check, so no way out of the question
        // leaves the import button disabled.
        self->setImportRunning(false);
        if (self->host_ == nullptr) return;
        // Anything but the add button counts as a no, including closing the question with Escape.
        if (answer != TrustedSitesQuestion::addButton) {
            self->showStatus({}, false);
            return;
        }
        self->applyImport(*shared);
    });
}

void TrustedSitesPane::applyImport(const std::string& fileText) {
    if (host_ == nullptr) return;
    // The whole text is imported rather than the previewed domains, so the reported counts reflect
    // the list as it stands now, even if it changed while the question was open.
    const TrustList::ImportResult result = host_->trust().importText(fileText);
    // Validity is checked before saving because each failure has its own message: a refused text
    // names its problem, a failed save names the data folder. Only a saved import reaches
    // refresh().
    if (!result.valid) {
        showStatus(unfitFile(result.refusal), true);
        return;
    }
    if (!result.saved) {
        showStatus(textNamingDataFolder("Could not save the imported sites — the list was not changed. "
                                        "Check that you can write to %@ and try again."),
                   true);
        return;
    }
    showStatus(QString::fromStdString(TF("Added %1$d (skipped %2$d).", static_cast<long long>(result.added),
                                         static_cast<long long>(result.skipped))),
               false);
    refresh();
}

void TrustedSitesPane::setImportRunning(bool running) {
    // The flag is what holds imports back; the disabled button merely shows it. Drops do not pass
    // through the button, so eventFilter() reads the flag itself.
    importRunning_ = running;
    importButton_->setEnabled(!running);
    importButton_->restyle();
}

void TrustedSitesPane::exportList() {
    // An empty list is not exported, so the save panel does not open for it.
    if (host_ == nullptr || host_->trust().entries().empty()) return;
    SaveRequest request;
    request.title = text("Export Trusted Sites");
    request.suggestedName = QStringLiteral("trusted-domains.txt");
    request.defaultSuffix = QStringLiteral("txt");
    request.nameFilters = {text("Text files (*.txt)")};
    QPointer<TrustedSitesPane> self(this);
    Dialogs::savePanel().present(request, isVisible() ? window() : nullptr,
                                 [self](std::optional<std::filesystem::path> chosen) {
                                     if (self && chosen) self->writeExport(*chosen);
                                 });
}

void TrustedSitesPane::writeExport(const std::filesystem::path& location) {
    if (host_ == nullptr) return;
    const TrustList& list = host_->trust();
    // Private data: written 0600 in one atomic step; a folder or other non-file there is refused.
    if (PrivateFile::writeSensitiveExport(list.exportText(), location)) {
        showStatus(text("Could not write the file — check the location and try again."), true);
        return;
    }
    showStatus(QString::fromStdString(TF("Exported %d domains.", static_cast<long long>(list.entries().size()))), false);
}

std::optional<std::filesystem::path> TrustedSitesPane::droppedListFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return std::nullopt;
    static const QMimeDatabase database;
    std::optional<std::filesystem::path> found;
    int count = 0;
    for (const QUrl& url : data->urls()) {
        // Local files only: a remote or sftp address is never fetched.
        if (!url.isLocalFile()) continue;
        const std::filesystem::path path(url.toLocalFile().toStdString());
        std::error_code error;
        // symlink_status() looks at the link itself, so a dropped symbolic link is not a regular
        // file and is passed over, even when it points to a text file.
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
        if (error || status.type() != std::filesystem::file_type::regular) continue;
        // inherits() also accepts types derived from plain text, such as CSV, not just files typed
        // exactly text/plain.
        if (!database.mimeTypeForFile(url.toLocalFile()).inherits(QStringLiteral("text/plain"))) continue;
        found = path;
        ++count;
    }
    // Only files that passed the checks are counted. A text file dropped with a folder gives a
    // count of 1 and is taken; two text files give 2 and the drop is refused, since one import
    // takes one file.
    if (count != 1) return std::nullopt;
    return found;
}

bool TrustedSitesPane::eventFilter(QObject* watched, QEvent* event) {
    // The resize is only observed: the event still goes on to the base class below, so the side
    // column handles it as usual.
    if (watched == sideColumn_ && event->type() == QEvent::Resize) fitSideColumn();
    if (watched != paged_->table()->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // One cast serves both events because QDragEnterEvent derives from QDragMoveEvent.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // Checked again on each move, so the highlight goes away if an import begins during the
        // drag. The file test comes last because it touches the disk.
        if (host_ != nullptr && !importRunning_ && droppedListFile(drag->mimeData())) {
            // The action is forced to copy so that the source does not take the drop for a move
            // and delete its file.
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            setDropTarget(true);
        } else {
            drag->ignore();
            setDropTarget(false);
        }
        // Returning true keeps the table from handling the drag itself and overriding the answer
        // given here.
        return true;
    }
    case QEvent::DragLeave: setDropTarget(false); return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        setDropTarget(false);
        // The drop is judged afresh, because the file or the running flag may have changed since
        // the last move event.
        const std::optional<std::filesystem::path> file =
            importRunning_ ? std::nullopt : droppedListFile(drop->mimeData());
        if (!file || host_ == nullptr) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        importFile(*file);
        return true;
    }
    default: return QWidget::eventFilter(watched, event);
    }
}

}  // namespace gw
