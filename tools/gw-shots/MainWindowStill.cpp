#include "tools/gw-shots/MainWindowStill.h"

#include <QApplication>
#include <QMainWindow>

#include "stores/ManagedPreferenceSource.h"
#include "stores/PrivateFile.h"

namespace gw::shots {

SceneHost::SceneHost(Options options)
    : isDefault_(options.isDefaultBrowser),
      roleLost_(options.roleLost),
      removing_(options.removing),
      heldLinks_(options.heldLinks),
      lists_(std::move(options.lists)) {
    overlay_ = std::make_unique<ManagedSettingsOverlay>(
        std::make_shared<FixedManagedPreferenceSource>(std::move(options.policy)), options.local);
    const std::filesystem::path root = folder();
    activity_ = std::make_unique<Activity>(options.activityRetentionDays, true, root / "activity.json",
                                           PrivateFileIO::live());
    trust_ = std::make_unique<TrustList>(PublicSuffixList::fallback(), root / "trusted.json", PrivateFileIO::live(),
                                         true, std::move(options.trustClock));
}

void MainWindowStill::open(MainWindow::PaneFactory panes, MainSection section, QSize content) {
    window_ = std::make_unique<MainWindow>(host_.get(), std::move(panes), host_->folder() / "defaults.conf");
    window_->select(section);
    window_->window()->centralWidget()->setFixedSize(content);
    label_ = new QLabel(this);
    resize(content);
    label_->setGeometry(QRect(QPoint(0, 0), content));
}

void MainWindowStill::refresh() {
    window_->show();
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    window_->select(window_->current());
    stage();
    for (int turn = 0; turn < turnsAfterStage_; ++turn) QApplication::processEvents();
    label_->setPixmap(picture());
}

QPixmap MainWindowStill::picture() { return window_->window()->centralWidget()->grab(); }

}  // namespace gw::shots
