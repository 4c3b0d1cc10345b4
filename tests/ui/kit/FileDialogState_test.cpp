// What a file dialog remembers stays out of the QtProject.conf every Qt program of the user
// shares: it is kept in Glintwatch's configuration folder, and once the removal has closed the
// stores a dialog that goes writes it nowhere.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "stores/StorageClosure.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/FileDialogState.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

// Until the closed dialog has been deleted (its deletion is deferred).
bool deleted(const QPointer<QFileDialog>& dialog) {
    return test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    });
}

QFileDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) return found;
    }
    return nullptr;
}

// Presents the save panel in `folder`; the dialog is left open.
QPointer<QFileDialog> presentSavePanel(const QString& folder) {
    SaveRequest request;
    request.title = QStringLiteral("Export Trusted Sites");
    request.suggestedName = QStringLiteral("trusted-domains.txt");
    request.directory = folder;
    Dialogs::fileDialogSavePanel()->present(request, nullptr, [](std::optional<fs::path>) {});
    return openDialog();
}

TEST(FileDialogState, IsKeptInGlintwatchsFolderAndNowhereOnceTheStoresClose) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const fs::path root = temporary.path().toStdString();
    const fs::path config = root / "config";
    // Before the first settings object of this program, so that Qt's own default is here too.
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    test::kitApp();
    ASSERT_EQ(FileDialogState::folder(), config / "Glintwatch");
    fs::create_directories(root / "exports");

    QPointer<QFileDialog> dialog = presentSavePanel(QString::fromStdString((root / "exports").string()));
    ASSERT_TRUE(dialog);
    dialog->reject();
    ASSERT_TRUE(deleted(dialog));
    EXPECT_FALSE(fs::exists(config / "QtProject.conf")) << "the shared file holds Glintwatch's history";
    ASSERT_TRUE(fs::exists(config / "Glintwatch/QtProject.conf"));
    EXPECT_NE(test::readFile(config / "Glintwatch/QtProject.conf").find("exports"), std::string::npos);

    // The removal closes the stores and takes the folder while a dialog is still open.
    dialog = presentSavePanel(QString::fromStdString((root / "exports").string()));
    ASSERT_TRUE(dialog);
    StorageClosure::closeForRemoval();
    FileDialogState::prepare();
    fs::remove_all(config / "Glintwatch");
    dialog->reject();
    ASSERT_TRUE(deleted(dialog));
    EXPECT_FALSE(fs::exists(config / "Glintwatch")) << "a dialog made the folder again";
    EXPECT_FALSE(fs::exists(config / "QtProject.conf"));
    StorageClosure::resetForTesting();
}

}  // namespace
}  // namespace gw
