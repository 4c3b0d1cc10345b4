// The file-dialog save panel opens in the folder a request names, with the suggested name filled in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>

#include <optional>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Alerts.h"

namespace gw {
namespace {

TEST(SavePanelDirectory, OpensInTheRequestedFolder) {
    test::kitApp();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SaveRequest request;
    request.title = QStringLiteral("Export");
    request.suggestedName = QStringLiteral("report.json");
    request.defaultSuffix = QStringLiteral("json");
    request.directory = folder.path();
    int answers = 0;
    std::optional<std::filesystem::path> chosen;
    Dialogs::fileDialogSavePanel()->present(request, nullptr, [&](std::optional<std::filesystem::path> path) {
        ++answers;
        chosen = path;
    });
    QFileDialog* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QFileDialog*>(widget)) dialog = found;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(QDir(QFileInfo(dialog->selectedFiles().constFirst()).absolutePath()).canonicalPath(),
              QDir(folder.path()).canonicalPath());
    dialog->reject();
    QApplication::processEvents();
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(chosen);
}

}  // namespace
}  // namespace gw
