// The Trusted Sites pane's import and export with real files in a temporary folder: hostile files
// are refused with the unfit-file error (naming the bound a file breaks) and change nothing, the question before an import
// (cancelled, confirmed, punycode listed in both forms), one import at a time, a late result
// dropped, drops of one local text file only, and the private export that re-imports as nothing.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <fstream>
#include <future>
#include <tuple>

#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/TrustedSitesTestHost.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/TrustedSitesPane.h"

namespace gw {
namespace {

// The start of each refusal. A file that breaks a bound has a second sentence added to it.
const QString unfit =
    QStringLiteral("That file is not a bounded UTF-8 domain list — choose a plain-text file with one domain per line.");

// Binary mode puts the bytes on disk as given, which the NUL, Latin-1 and CR LF cases rely on. The
// stream closes on return, so the file is complete before an import reads it.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A base class, so that it runs before the fixture's members are constructed: the pane is a
// widget, and Qt needs its application object before the first widget.
struct WithApp {
    WithApp() { test::kitApp(); }
};

// The tests share one pane over three trusted sites, added in the order alpha, beta, gamma. An
// import reads the file on another thread while the event loop runs, then asks its question if
// there is something to add, and leaves its outcome in the status label. The scripted presenters
// answer the questions, so no dialog waits for a person.
struct TrustedSitesImport : ::testing::Test, WithApp {
    TrustedSitesImport() {
        alerts = std::make_shared<ScriptedAlertPresenter>();
        // The presenters are installed through static functions, so each test puts in fresh ones
        // and no scripted answer is carried over from the test before.
        Dialogs::setAlerts(alerts);
        saves = std::make_shared<ScriptedSavePanel>();
        Dialogs::setSavePanel(saves);
        pane.setHost(&host);
        pane.resize(1000, 700);
        host.trustAll({"alpha.com", "beta.com", "gamma.com"});
        pane.refresh();
    }
    std::filesystem::path file(const char* name) const { return host.folder() / name; }
    // A hidden label counts as no status, even if it still holds an earlier text.
    QString status() const { return pane.statusLabel()->isHidden() ? QString() : pane.statusLabel()->plainText(); }
    // Imports and waits for the read (and the question) to finish.
    bool importAndWait(const std::filesystem::path& location, int milliseconds = 5000) {
        pane.importFile(location);
        // importFile has marked the import as running by the time it returns, so this cannot
        // finish before the read has begun. It answers false if the time runs out.
        return test::waitUntil([this] { return !pane.importRunning(); }, milliseconds);
    }

    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::shared_ptr<ScriptedSavePanel> saves;
    // Declared before the pane, which keeps a pointer to it, so that the pane is destroyed first.
    test::TrustedSitesHost host;
    TrustedSitesPane pane;
};

TEST_F(TrustedSitesImport, HostileFilesChangeNothing) {
    const std::vector<TrustList::Entry> before = host.trust().entries();
    writeFile(file("good.txt"), "delta.com\n");
    // The link leads to a good list, so its refusal is about the link and not about what it points
    // to.
    std::filesystem::create_symlink(file("good.txt"), file("link.txt"));
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. The time limit below catches an import that hangs on it.
    ASSERT_EQ(::mkfifo(file("fifo.txt").c_str(), 0600), 0);
    std::filesystem::create_directory(file("folder.txt"));
    // 2 MiB is 2 × 1024 × 1024 = 2,097,152 bytes, so this file is one byte over.
    writeFile(file("large.txt"), std::string(2097153, 'a'));
    // The length is given because the text holds a NUL: 10 bytes, the NUL and 12 more make 23.
    // Without it the string would end after the first 10.
    writeFile(file("nul.txt"), std::string("delta.com\n\0epsilon.com\n", 23));
    // In UTF-8 the byte E9 opens a sequence of three bytes, and the full stop after it cannot
    // continue one, so the text is invalid.
    writeFile(file("latin1.txt"), "caf\xe9.com\n");
    writeFile(file("long-line.txt"), std::string(4097, 'a') + "\n");
    // The file is only 20,000 bytes and its lines are empty, so the number of lines is the one
    // bound it breaks.
    writeFile(file("many-lines.txt"), std::string(20000, '\n'));

    // A file that breaks a bound says which; one that cannot be read as a file is only refused.
    const QString notUTF8 = unfit + " It is not UTF-8 text.";
    // /dev/zero never comes to an end, so an import that read until the end of the file would not
    // return.
    const std::vector<std::tuple<const char*, std::filesystem::path, QString>> cases{
        {"a FIFO", file("fifo.txt"), unfit},
        {"a device", "/dev/zero", unfit},
        {"a symbolic link", file("link.txt"), unfit},
        {"a directory", file("folder.txt"), unfit},
        {"more than 2 MiB", file("large.txt"), unfit + " It is larger than 2 MB, the most an import reads."},
        {"a NUL byte", file("nul.txt"), notUTF8},
        {"invalid UTF-8", file("latin1.txt"), notUTF8},
        {"a line of 4,097 bytes", file("long-line.txt"), unfit + " One of its lines is longer than 4,096 bytes."},
        {"20,000 line feeds", file("many-lines.txt"), unfit + " It has 20,000 lines or more; an import takes fewer."},
    };
    // The cases share one pane, so each also shows that the refusal before it left the pane ready
    // for another import.
    for (const auto& [what, location, message] : cases) {
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(importAndWait(location, 3000)) << what << " did not finish promptly";
        EXPECT_LT(timer.elapsed(), 3000) << what;
        EXPECT_EQ(status(), message) << what;
        EXPECT_TRUE(pane.statusIsError()) << what;
        EXPECT_EQ(host.trust().entries(), before) << what;
        EXPECT_TRUE(alerts->presented().empty()) << what;
        EXPECT_TRUE(pane.importButton()->isEnabled()) << what;
    }
}

TEST_F(TrustedSitesImport, ACancelledImportChangesNothing) {
    const std::vector<TrustList::Entry> before = host.trust().entries();
    writeFile(file("list.txt"), "# my sites\n\ndelta.com\nhttps://www.xn--mnchen-3ya.de/path\nalpha.com\n10.0.0.1\n");
    // A scripted answer is the index of a button: 0 is Add Sites and 1 is Cancel.
    alerts->script({1});
    ASSERT_TRUE(importAndWait(file("list.txt")));
    ASSERT_EQ(alerts->presented().size(), 1u);
    const Alert& asked = alerts->presented().back().alert;
    EXPECT_EQ(asked.message, QStringLiteral("Add 2 trusted sites from list.txt?"));
    // Cancel is the default: Return and Escape answer it.
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Add Sites"), QStringLiteral("Cancel")}));
    EXPECT_EQ(asked.returnButton, std::optional<int>(1));
    EXPECT_EQ(asked.escapeButton, std::optional<int>(1));
    ASSERT_TRUE(asked.accessory);
    auto* list = qobject_cast<QPlainTextEdit*>(asked.accessory.data());
    ASSERT_NE(list, nullptr);
    // Of the two new sites only the one with a non-Latin name is listed, in both its forms;
    // delta.com is just part of the count.
    EXPECT_EQ(list->toPlainText(), QStringLiteral("münchen.de (xn--mnchen-3ya.de)"));
    EXPECT_TRUE(asked.informativeText.endsWith(
        QStringLiteral("1 of them use non-Latin letters, which can imitate other sites:")));
    EXPECT_EQ(host.trust().entries(), before);
    EXPECT_TRUE(status().isEmpty());
    EXPECT_TRUE(pane.importButton()->isEnabled());
}

TEST_F(TrustedSitesImport, AConfirmedImportAddsAndCounts) {
    writeFile(file("list.txt"), "delta.com\r\nhttps://www.xn--mnchen-3ya.de/path\nalpha.com\n10.0.0.1\ndelta.com\n");
    alerts->script({0});
    ASSERT_TRUE(importAndWait(file("list.txt")));
    EXPECT_EQ(status(), QStringLiteral("Added 2 (skipped 1)."));
    EXPECT_FALSE(pane.statusIsError());
    // The three sites of the fixture and the two added.
    EXPECT_EQ(host.trust().entries().size(), 5u);
    EXPECT_EQ(pane.allRows().size(), 5u);
    // The import neither selects nor reveals a row.
    EXPECT_FALSE(pane.selectedDomain());
}

TEST_F(TrustedSitesImport, AFileThatAddsNothingNeedsNoQuestion) {
    // A comment, an empty line, a line of spaces and a commented-out domain: none is an entry, so
    // nothing is added or skipped. No answer is scripted, because no question may come.
    writeFile(file("comments.txt"), "# nothing here\n\n   \n#alpha.com\n");
    ASSERT_TRUE(importAndWait(file("comments.txt")));
    EXPECT_EQ(status(), QStringLiteral("Added 0 (skipped 0)."));
    EXPECT_TRUE(alerts->presented().empty());
}

TEST_F(TrustedSitesImport, ExportIsPrivateNewestFirstAndReimportsAsNothing) {
    const std::filesystem::path target = file("trusted-domains.txt");
    saves->script({target});
    pane.exportList();
    ASSERT_EQ(saves->presented().size(), 1u);
    EXPECT_EQ(saves->presented().back().suggestedName, QStringLiteral("trusted-domains.txt"));
    EXPECT_EQ(status(), QStringLiteral("Exported 3 domains."));
    std::ifstream in(target, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixture trusted alpha.com first and gamma.com last, so newest first is the reverse of
    // that order.
    EXPECT_EQ(written, "gamma.com\nbeta.com\nalpha.com\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask leaves out the file type and keeps the permission bits; 0600 lets the owner alone
    // read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(importAndWait(target));
    EXPECT_EQ(status(), QStringLiteral("Added 0 (skipped 0)."));
    EXPECT_TRUE(alerts->presented().empty());

    // A folder as the target is refused and stays a folder.
    const std::filesystem::path folder = file("a-folder");
    std::filesystem::create_directory(folder);
    pane.writeExport(folder);
    EXPECT_EQ(status(), QStringLiteral("Could not write the file — check the location and try again."));
    EXPECT_TRUE(pane.statusIsError());
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // A cancelled save panel changes and shows nothing.
    saves->script({std::nullopt});
    pane.exportList();
    // The error from the refused folder still stands: a cancelled panel does not clear the status
    // either.
    EXPECT_TRUE(pane.statusIsError());
}

TEST_F(TrustedSitesImport, ACancelledFileDialogDoesNothing) {
    int asked = 0;
    // This chooser answers before it returns, so importList has finished with the cancelled choice
    // by the time the checks run.
    pane.setFileChooser([&](QWidget*, std::function<void(std::optional<std::filesystem::path>)> done) {
        ++asked;
        done(std::nullopt);
    });
    pane.importList();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(pane.importRunning());
    EXPECT_TRUE(status().isEmpty());
}

TEST_F(TrustedSitesImport, OneImportAtATimeAndDropsRefusedMeanwhile) {
    writeFile(file("list.txt"), "delta.com\n");
    // The reader waits at this gate until the test sets the promise, which holds the first import
    // open while a second import and a drag are tried.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Atomic because the reader counts on its own thread while the test runs on this one.
    std::atomic<int> reads{0};
    pane.setReader([gate, &reads](const std::filesystem::path& location) {
        ++reads;
        gate.wait();
        return TrustList::readImportText(location);
    });
    pane.importFile(file("list.txt"));
    EXPECT_TRUE(pane.importRunning());
    EXPECT_FALSE(pane.importButton()->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("Reading the list…"));
    // Ignored and not queued: the number of reads is still 1 once the first import has finished.
    pane.importFile(file("list.txt"));

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file("list.txt").string()))});
    QWidget* viewport = pane.paged()->table()->viewport();
    // The same data is accepted at the end of the test, so this refusal comes from the running
    // import and not from the file.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_FALSE(enter.isAccepted());

    // The question follows the read, so its answer is scripted before the gate opens.
    alerts->script({0});
    release.set_value();
    ASSERT_TRUE(test::waitUntil([this] { return !pane.importRunning(); }));
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(status(), QStringLiteral("Added 1 (skipped 0)."));

    // Free again: the drop target is shown.
    QDragEnterEvent again(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &again);
    EXPECT_TRUE(again.isAccepted());
}

TEST_F(TrustedSitesImport, AResultAfterThePaneIsGoneIsDropped) {
    writeFile(file("list.txt"), "delta.com\n");
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> finished{false};
    // On the heap so that the test can delete it while its read is still held at the gate.
    auto* doomed = new TrustedSitesPane;
    doomed->setHost(&host);
    // The reader sets a local of this test from its own thread, so the test must wait for that
    // flag before it returns.
    doomed->setReader([gate, &finished](const std::filesystem::path& location) {
        gate.wait();
        auto result = TrustList::readImportText(location);
        finished = true;
        return result;
    });
    doomed->importFile(file("list.txt"));
    // The gate opens only after this line, so the pane's destructor must not wait for the reader;
    // if it did, the test would hang here.
    delete doomed;
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return finished.load(); }));
    // The flag is set just before the reader returns, so its result may still be on the way. These
    // turns of the event loop give it the chance to arrive.
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
    EXPECT_TRUE(alerts->presented().empty());
    EXPECT_EQ(host.trust().entries().size(), 3u);
}

TEST_F(TrustedSitesImport, OnlyOneLocalTextFileIsADrop) {
    writeFile(file("one.txt"), "delta.com\n");
    writeFile(file("two.txt"), "epsilon.com\n");
    // The length is given because the bytes include NULs: 8, 4 and 4 make 16. Without it only the
    // first 8 would be written.
    writeFile(file("image.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    std::filesystem::create_directory(file("folder"));
    auto url = [this](const char* name) { return QUrl::fromLocalFile(QString::fromStdString(file(name).string())); };
    auto dropped = [](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        return TrustedSitesPane::droppedListFile(&data);
    };
    EXPECT_EQ(dropped({url("one.txt")}), std::optional<std::filesystem::path>(file("one.txt")));
    // What matters is the number of text files: an image beside one is passed over, while two text
    // files leave no single list to import.
    EXPECT_EQ(dropped({url("one.txt"), url("image.png")}), std::optional<std::filesystem::path>(file("one.txt")));
    EXPECT_FALSE(dropped({url("one.txt"), url("two.txt")}));
    EXPECT_FALSE(dropped({url("folder")}));
    EXPECT_FALSE(dropped({url("image.png")}));
    EXPECT_FALSE(dropped({QUrl(QStringLiteral("https://example.com/list.txt"))}));
    EXPECT_FALSE(dropped({QUrl(QStringLiteral("sftp://example.com/list.txt"))}));
    EXPECT_FALSE(dropped({}));

    // A real drag and drop on the table imports the file (after the question).
    QMimeData data;
    data.setUrls({url("one.txt")});
    QWidget* viewport = pane.paged()->table()->viewport();
    alerts->script({0});
    // As in a real drag, the enter event comes first and shows the drop target; the drop takes it
    // away again and starts the import.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    ASSERT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(pane.showsDropTarget());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(pane.showsDropTarget());
    ASSERT_TRUE(test::waitUntil([this] { return !pane.importRunning(); }));
    EXPECT_EQ(status(), QStringLiteral("Added 1 (skipped 0)."));

    // A drag of an https link shows no drop target, and its drop fetches nothing.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.com/list.txt"))});
    // The import above has ended, so the refusal is about the link and not about a busy pane.
    QDragEnterEvent remoteEnter(QPoint(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &remoteEnter);
    EXPECT_FALSE(remoteEnter.isAccepted());
    EXPECT_FALSE(pane.showsDropTarget());
    // Sent although the enter event was refused, which shows that the drop checks its data for
    // itself.
    QDropEvent refused(QPointF(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &refused);
    EXPECT_FALSE(refused.isAccepted());
    // An import counts as running as soon as it starts, so this needs no wait to show that none
    // did.
    EXPECT_FALSE(pane.importRunning());
}

}  // namespace
}  // namespace gw
