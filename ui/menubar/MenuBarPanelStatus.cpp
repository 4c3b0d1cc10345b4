// The status-item half of MenuBarPanel: the item, its clicks and its secondary menu.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "BuildConfig.h"
#include "stores/Localization.h"
#include "stores/Log.h"
#include "stores/Product.h"
#include "stores/Updates.h"
#include "ui/kit/AccessiblePopups.h"
#include "ui/menubar/MenuBarPanel.h"

namespace gw {

namespace {

QString localized(const char* english) { return QString::fromStdString(T(english)); }

std::string orUnknown(const char* value) { return value != nullptr && value[0] != '\0' ? value : "?"; }

std::string sizeText(QSize size) {
    return "(" + std::to_string(size.width()) + ", " + std::to_string(size.height()) + ")";
}

std::string frameText(QRect frame) {
    return "(" + std::to_string(frame.x()) + ", " + std::to_string(frame.y()) + ", " + std::to_string(frame.width()) +
           ", " + std::to_string(frame.height()) + ")";
}

}  // namespace

void MenuBarPanel::buildStatusItem() {
    if (!item_) item_ = std::make_unique<TrayStatusItem>();
    item_->setGlyph(StatusIcon::Variant::checking, false);
    item_->setAccessibleLabel(QStringLiteral("Glintwatch"));
    QPointer<MenuBarPanel> weak(this);
    item_->onClick([weak](StatusItem::Click click) {
        if (weak) weak->togglePopover(click);
    });
    contextMenu_ = std::make_unique<QMenu>();
    // A window of its own that Qt leaves out of the application's accessible children: listed
    // there while it is open, so a screen reader's review finds its items.
    contextMenu_->setAccessibleName(QStringLiteral("Glintwatch"));
    AccessiblePopups::expose(contextMenu_.get());
    connect(contextMenu_.get(), &QMenu::aboutToShow, this, [this] {
        // Built anew every time it opens; an open panel closes first.
        close();
        populateSecondaryMenu(*contextMenu_);
    });
    populateSecondaryMenu(*contextMenu_);
    item_->setContextMenu(contextMenu_.get());

    auto* tray = dynamic_cast<TrayStatusItem*>(item_.get());
    if (!item_->hasButton()) {
        Log::info("status item has NO BUTTON \u2014 the icon cannot appear");
    } else if (tray != nullptr) {
        const QSize size = tray->hasImage() ? QSize(18, 18) : QSize(0, 0);
        Log::info(std::string("status item: image=") + (tray->hasImage() ? "true" : "false") + " size=" + sizeText(size) +
                  " visible=" + (tray->isVisible() ? "true" : "false") + " window=" +
                  (item_->geometry().isValid() ? "true" : "false") + " frame=" + frameText(item_->geometry()));
    }
    if (tray != nullptr) {
        QTimer::singleShot(4000, this, [weak] {
            if (!weak || !weak->item_ || !weak->item_->hasButton()) return;
            auto* later = dynamic_cast<TrayStatusItem*>(weak->item_.get());
            if (later == nullptr) return;
            const QRect frame = later->geometry();
            Log::info(std::string("status item after layout: visible=") + (later->isVisible() ? "true" : "false") +
                      " frame=" + frameText(frame) + " length=" + std::to_string(frame.width()));
        });
    }
}

void MenuBarPanel::togglePopover(StatusItem::Click click) {
    if (click == StatusItem::Click::secondary) {
        showSecondaryMenu();
        return;
    }
    if (shown_) {
        close();
        return;
    }
    // The press that closed the panel and this click are one gesture: do not reopen at once.
    if (lastClose_ != std::chrono::steady_clock::time_point::min() && clock_() - lastClose_ < reopenDelay) return;
    present(std::nullopt);
}

void MenuBarPanel::showSecondaryMenu() {
    close();
    populateSecondaryMenu(*contextMenu_);
    contextMenu_->popup(QCursor::pos());
}

void MenuBarPanel::populateSecondaryMenu(QMenu& menu) {
    menu.clear();
    const std::string version = orUnknown(build::version);
    const std::string buildNumber = orUnknown(build::buildNumber);

    QAction* about = menu.addAction(QString::fromStdString(TF("About Glintwatch (%@)", version)));
    about->setToolTip(QString::fromStdString(TF("Version %1$@, build %2$@", version, buildNumber)));
    connect(about, &QAction::triggered, this, [this] { showAbout(); });
    connect(menu.addAction(localized("Report a Problem\u2026")), &QAction::triggered, this, [this] { reportProblem(); });
    connect(menu.addAction(localized("Contact Support")), &QAction::triggered, this, [this] { openSupport(); });
    menu.addSeparator();
    if (host_ && host_->updates().controller() != nullptr) {
        connect(menu.addAction(localized("Check for Updates\u2026")), &QAction::triggered, this, [this] { checkForUpdates(); });
        menu.addSeparator();
    }
    connect(menu.addAction(localized("Run Setup Again\u2026")), &QAction::triggered, this, [this] { rerunSetup(); });
    menu.addSeparator();
    QAction* login = menu.addAction(localized("Open at Login"));
    login->setCheckable(true);
    login->setChecked(host_ && host_->loginItemStatus() == LoginItem::Status::enabled);
    connect(login, &QAction::triggered, this, [this] { toggleLoginItem(); });
    menu.addSeparator();
    connect(menu.addAction(localized("Uninstall Glintwatch\u2026")), &QAction::triggered, this, [this] { requestUninstall(); });
    connect(menu.addAction(localized("Copy Diagnostics")), &QAction::triggered, this, [this] { copyDiagnostics(); });
    menu.addSeparator();
    QAction* quitAction = menu.addAction(localized("Quit Glintwatch"));
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quitAction, &QAction::triggered, this, [this] { quit(); });
}

void MenuBarPanel::showAbout() {
    if (host_) host_->openMain(MainSection::about);
}

void MenuBarPanel::reportProblem() {
    if (host_) host_->openProblemReport(std::nullopt);
}

void MenuBarPanel::openSupport() {
    if (host_) host_->forward(Product::contactURL(), {});
}

void MenuBarPanel::checkForUpdates() {
    if (host_) host_->checkForUpdates();
}

void MenuBarPanel::rerunSetup() {
    if (host_) host_->showOnboarding();
}

void MenuBarPanel::toggleLoginItem() {
    if (!host_) return;
    host_->setLoginItemEnabled(host_->loginItemStatus() != LoginItem::Status::enabled);
}

void MenuBarPanel::requestUninstall() {
    close();
    if (host_ && uninstall_) uninstall_();
}

void MenuBarPanel::copyDiagnostics() {
    if (host_) host_->copyDiagnostics();
}

void MenuBarPanel::quit() { QCoreApplication::quit(); }

}  // namespace gw
