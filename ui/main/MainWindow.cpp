#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/Settings.h"
#include "stores/UserDefaults.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BrandUI.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PictureView.h"
#include "ui/kit/StateDotView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/VisibleWindowGeometry.h"
#include "ui/kit/WindowPlacement.h"
#include "ui/kit/WindowText.h"
#include "ui/kit/WrappingLinkButton.h"
#include "ui/main/AboutPane.h"
#include "ui/main/ActivationGatePane.h"
#include "ui/main/BrandImage.h"
#include "ui/main/CloudCheckPane.h"
#include "ui/main/DashboardPane.h"
#include "ui/main/MainSectionPane.h"
#include "ui/main/MainWindowAccessibility.h"
#include "ui/main/PaneRequests.h"
#include "ui/main/SidebarRow.h"

namespace gw {

namespace {

// A filled ground, optionally with a 1-pixel Theme::line strip along its trailing edge.
class Ground final : public QWidget {
public:
    Ground(DynamicColor fill, bool trailingHairline, QWidget* parent = nullptr)
        : QWidget(parent), fill_(fill), hairline_(trailingHairline) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), fill_.color());
        if (hairline_) {
            const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - 1;
            painter.fillRect(QRect(x, 0, 1, height()), Theme::line.color());
        }
    }

private:
    DynamicColor fill_;
    bool hairline_;
};

MainSectionPane* asPane(QWidget* widget) {
    return dynamic_cast<MainSectionPane*>(widget);
}

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// A section's view in the content area. While the window is smaller than the view can be laid out
// (its minimum size), the view scrolls inside it instead of being cut off.
QWidget* scrolling(QWidget* view) {
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("sectionScroller"));
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    OverlayScroller::apply(area);
    area->setWidget(view);
    return area;
}

// The scrolling frame a section's view sits in.
QWidget* frameOf(QWidget* view) {
    QWidget* viewport = view != nullptr ? view->parentWidget() : nullptr;
    auto* area = viewport != nullptr ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    return area != nullptr ? static_cast<QWidget*>(area) : view;
}

}  // namespace

MainWindow::MainWindow(MainWindowHost* host, PaneFactory paneFactory, std::optional<std::filesystem::path> defaultsFile)
    : host_(host),
      paneFactory_(std::move(paneFactory)),
      defaults_(defaultsFile ? std::make_unique<UserDefaults>(*defaultsFile) : std::make_unique<UserDefaults>()) {
    build();
    // The window starts at the dashboard; its pane is made when the window is first shown or a
    // section is chosen, so a window opened at another section never builds it.
}

MainWindow::~MainWindow() {
    if (window_) window_->removeEventFilter(this);
}

void MainWindow::build() {
    window_ = std::make_unique<QMainWindow>();
    AccessibleWindow::apply(window_.get());
    window_->setWindowTitle(QStringLiteral("Glintwatch"));
    window_->setObjectName(QStringLiteral("GlintwatchMainWindow"));
    window_->setAttribute(Qt::WA_DeleteOnClose, false);

    auto* root = new QWidget;
    root->setMinimumSize(minimumContentSize);
    auto* columns = new QHBoxLayout(root);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    sidebar_ = new Ground(Theme::groundSidebar, true);
    sidebar_->setFixedWidth(sidebarWidth);
    columns->addWidget(sidebar_);
    content_ = new Ground(Theme::ground, false);
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    contentStack_ = new QStackedLayout(content_);
    contentStack_->setContentsMargins(0, 0, 0, 0);
    columns->addWidget(content_, 1);
    window_->setCentralWidget(root);
    window_->resize(contentSize);

    restoreFrame();
    window_->installEventFilter(this);
    frameSave_ = new QTimer(this);
    frameSave_->setSingleShot(true);
    frameSave_->setInterval(300);
    connect(frameSave_, &QTimer::timeout, this, [this] { saveFrame(); });

    buildSidebar(sidebar_);
    // The Dashboard row takes the keyboard first.
    window_->setFocusPolicy(Qt::NoFocus);
    rows_.at(MainSection::dashboard)->setFocus(Qt::OtherFocusReason);
}

void MainWindow::buildSidebar(QWidget* sidebar) {
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(sidebarGutter, headerTopInset, sidebarGutter, sidebarGutter);
    layout->setSpacing(0);

    // Header: brand row, tagline.
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* brand = new QHBoxLayout;
    brand->setSpacing(8);
    brand->addWidget(new PictureView(brandImage(26, qApp->devicePixelRatio())), 0, Qt::AlignVCenter);
    brand->addWidget(BrandUI::wordmark(19), 0, Qt::AlignVCenter);
    brand->addStretch(1);
    header->addLayout(brand);
    auto* tagline = new AttributedLabel(Theme::eyebrow(text("Links checked first"), Qt::AlignLeft));
    tagline->setMaxLines(1);
    header->addWidget(tagline);
    layout->addLayout(header);
    layout->addSpacing(24);

    // One row per section.
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    QPointer<MainWindow> weak(this);
    for (MainSection section : allMainSections) {
        auto* row = new SidebarRow(section);
        row->onClick = [weak](MainSection chosen) {
            if (weak) weak->select(chosen);
        };
        row->onMove = [weak](MainSection from, int step) {
            if (weak) weak->moveSelection(from, step);
        };
        rows->addWidget(row);
        rows_[section] = row;
    }
    layout->addLayout(rows);
    layout->addStretch(1);

    // The status card.
    auto* footer = new QVBoxLayout;
    footer->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    stateDot_ = new StateDotView(Theme::inkMute);
    top->addWidget(stateDot_, 0, Qt::AlignTop);
    stateHeadline_ = wrappingLabel(QString(), 11.5, Theme::ink, 166, QFont::DemiBold);
    top->addWidget(stateHeadline_, 1, Qt::AlignTop);
    footer->addLayout(top);
    stateLabel_ = wrappingLabel(QString(), 11, Theme::inkMute, 182);
    footer->addWidget(stateLabel_);
    stateFixButton_ = new WrappingLinkButton(182);
    stateFixButton_->setMaximumWidth(sidebarWidth - 2 * sidebarGutter);
    // The only fix the status card offers; titled from the start so it is never without a name.
    stateFixButton_->setTitle(QString::fromStdString(callToAction(AppStateFix::resume)));
    stateFixButton_->hide();
    connect(stateFixButton_, &QAbstractButton::clicked, this, [this] { footerFixTapped(); });
    footer->addWidget(stateFixButton_, 0, Qt::AlignLeft);
    layout->addLayout(footer);

    renderFooter();
}

SidebarRow* MainWindow::row(MainSection section) const {
    const auto found = rows_.find(section);
    return found == rows_.end() ? nullptr : found->second;
}

QWidget* MainWindow::cachedPane(MainSection section) const {
    const auto found = panes_.find(section);
    return found == panes_.end() ? nullptr : found->second;
}

void MainWindow::show() {
    present();
    select(current_);
}

void MainWindow::open(MainSection section) {
    select(section);
    present();
}

void MainWindow::present() {
    const bool first = !hasShown_;
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    if (first) {
        // The content area is 1180 × 760; the menu bar (attached as the window shows) comes on top.
        if (!sizedOnce_) {
            int menuHeight = 0;
            if (auto* bar = qobject_cast<QMenuBar*>(window_->menuWidget()); bar != nullptr && !bar->actions().isEmpty())
                menuHeight = bar->heightForWidth(contentSize.width());
            if (menuHeight <= 0 && window_->menuWidget() != nullptr && !window_->menuWidget()->actions().isEmpty())
                menuHeight = window_->menuWidget()->sizeHint().height();
            window_->resize(contentSize.width(), contentSize.height() + std::max(0, menuHeight));
            sizedOnce_ = true;
        }
        // Inside the screen's visible area, title bar included: smaller where the screen is.
        WindowPlacement::fitInsideScreen(window_.get(), window_->size());
        hasShown_ = true;
    }
    window_->raise();
    window_->activateWindow();
    renderFooter();
}

void MainWindow::restore() {
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

bool MainWindow::isVisible() const {
    return window_->isVisible();
}

bool MainWindow::isMinimized() const {
    return window_->isMinimized();
}

// Only the dashboard, which tells how links are checked now, waits behind the activation gate.
// The user's own sections (About, the history, the trusted sites, the Cloud Checks and the
// settings) stay reachable in every state, after another browser took the role, too.
bool MainWindow::isGated(MainSection section) {
    return section == MainSection::dashboard;
}

void MainWindow::select(MainSection section) {
    const MainSection previous = current_;
    current_ = section;
    QWidget* chosen = nullptr;
    bool realPane = true;
    if (host_ != nullptr && isGated(section) && !host_->isDefaultBrowser()) {
        if (gate_ == nullptr) {
            gate_ = new ActivationGatePane;
            gate_->setHost(host_);
            contentStack_->addWidget(scrolling(gate_));
        }
        gate_->refresh();
        chosen = gate_;
        realPane = false;
    } else {
        chosen = pane(section);
        if (MainSectionPane* asSection = asPane(chosen)) asSection->refresh();
    }

    const bool installedChanged = chosen != installed_;
    if (installedChanged) install(chosen);

    const bool gated = host_ != nullptr && !host_->isDefaultBrowser();
    for (auto& [rowSection, row] : rows_) {
        row->isActivationDimmed = gated && isGated(rowSection);
        row->isSelectedRow = rowSection == section && realPane;
        row->restyle();
    }
    if (section != previous || installedChanged) {
        // After the turn that shows the pane's newly made children.
        QPointer<QWidget> view(installed_);
        QTimer::singleShot(0, this, [view] {
            if (view) MainWindowAccessibility::focusFirstHeading(view);
        });
    }
}

void MainWindow::install(QWidget* view) {
    QWidget* frame = frameOf(view);
    if (contentStack_->indexOf(frame) < 0) contentStack_->addWidget(frame);
    contentStack_->setCurrentWidget(frame);
    installed_ = view;
}

QWidget* MainWindow::pane(MainSection section) {
    if (QWidget* cached = cachedPane(section)) return cached;
    QPointer<MainWindow> weak(this);
    QWidget* made = nullptr;
    switch (section) {
    case MainSection::about: {
        auto* about = new AboutPane;
        about->onRevealWhatSends = [weak] {
            if (!weak) return;
            weak->select(MainSection::settings);
            if (auto* settings = dynamic_cast<SettingsConsentTarget*>(weak->cachedPane(MainSection::settings))) {
                settings->selectTab(QStringLiteral("general"));
                settings->showConsentSheet();
            }
        };
        made = about;
        break;
    }
    case MainSection::dashboard: {
        auto* dashboard = new DashboardPane(*defaults_);
        dashboard->onNavigate = [weak](MainSection target) {
            if (weak) weak->select(target);
        };
        dashboard->onSelectActivity = [weak](const QUuid& entryID) {
            if (!weak) return;
            weak->select(MainSection::activity);
            // Built even while the gate is shown, and focused behind it.
            if (auto* activity = dynamic_cast<ActivityFocusTarget*>(weak->pane(MainSection::activity)))
                activity->focusEntry(entryID);
        };
        dashboard->onFilterActivity = [weak](ActivityFilterRequest filter) {
            if (!weak) return;
            weak->select(MainSection::activity);
            if (auto* activity = dynamic_cast<ActivityFocusTarget*>(weak->pane(MainSection::activity)))
                activity->focusFilter(filter);
        };
        made = dashboard;
        break;
    }
    default:
        if (paneFactory_) made = paneFactory_(section);
        if (made != nullptr && asPane(made) == nullptr) {
            delete made;  // not a pane of this window
            made = nullptr;
        }
        if (made == nullptr) made = new QWidget;  // an empty page
        // Cloud Check's "Show in Activity".
        if (auto* cloud = qobject_cast<CloudCheckPane*>(made)) {
            cloud->onRevealInActivity = [weak](const QUuid& entryID) {
                if (!weak) return;
                weak->select(MainSection::activity);
                if (auto* activity = dynamic_cast<ActivityFocusTarget*>(weak->pane(MainSection::activity)))
                    activity->focusEntry(entryID);
            };
        }
        break;
    }
    if (MainSectionPane* asSection = asPane(made)) asSection->setHost(host_);
    panes_[section] = made;
    contentStack_->addWidget(scrolling(made));
    return made;
}

void MainWindow::moveSelection(MainSection from, int step) {
    const auto found = std::find(allMainSections.begin(), allMainSections.end(), from);
    if (found == allMainSections.end()) return;
    const int index = int(found - allMainSections.begin());
    const int target = std::clamp(index + step, 0, int(allMainSections.size()) - 1);
    if (target == index) return;
    const MainSection section = allMainSections[std::size_t(target)];
    SidebarRow* targetRow = row(section);
    targetRow->setFocus(Qt::ShortcutFocusReason);
    select(section);
}

void MainWindow::renderFooter() {
    if (host_ == nullptr) return;
    if (host_->isDefaultBrowser()) {
        const bool paused = host_->settingsOverlay().effective().paused;
        const AppState state = paused ? AppState::paused : AppState::checking;
        stateLabel_->show();
        stateHeadline_->setText(
            AttributedText(QString::fromStdString(headline(state)), Fonts::system(11.5, QFont::DemiBold), Theme::ink));
        AttributedText message(QString::fromStdString(panelMessage(state)), Fonts::system(11), Theme::inkMute);
        stateLabel_->setText(message);
        stateDot_->setColor(paused ? Theme::verdictHeld : Theme::verdictQuiet);
        if (paused) {
            footerFix_ = AppStateFix::resume;
            stateFixButton_->setTitle(QString::fromStdString(callToAction(AppStateFix::resume)));
            stateFixButton_->show();
        } else {
            footerFix_.reset();
            stateFixButton_->hide();
        }
        return;
    }
    // Worded as the gate words it: a role another app took is lost, not still to come.
    const QString headline = host_->removalUnderway()        ? text("Uninstalling")
                             : host_->defaultBrowserRoleLost() ? text("No longer active")
                                                               : text("Not active yet");
    stateHeadline_->setText(AttributedText(headline, Fonts::system(11.5, QFont::DemiBold), Theme::ink));
    stateDot_->setColor(Theme::verdictHeld);
    stateLabel_->hide();
    stateFixButton_->hide();
    footerFix_.reset();
}

void MainWindow::footerFixTapped() {
    if (footerFix_ && host_ != nullptr) host_->performFix(*footerFix_);
}

bool MainWindow::focusSearch() {
    if (!window_->isVisible()) return false;
    if (host_ != nullptr && isGated(current_) && !host_->isDefaultBrowser()) return false;
    MainSectionPane* cached = asPane(cachedPane(current_));
    return cached != nullptr && cached->focusSearch();
}

// MARK: Frame

std::optional<QRect> MainWindow::parseFrame(const std::string& text) {
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0 || values[2] > 100000 || values[3] > 100000) return std::nullopt;
    if (std::abs(values[0]) > 1000000 || std::abs(values[1]) > 1000000) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

QRect MainWindow::usableFrame(QRect saved, QSize minimum, const std::vector<QRect>& screens) {
    QRect frame(saved.topLeft(), saved.size().expandedTo(minimum));
    if (screens.empty()) return frame;
    // The screen the frame overlaps most; the first when it overlaps none.
    QRect best = screens.front();
    long long bestArea = 0;
    for (const QRect& screen : screens) {
        const QRect overlap = screen.intersected(frame);
        const long long area = overlap.isEmpty() ? 0 : (long long)overlap.width() * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    const QRectF anchor = bestArea > 0 ? QRectF(frame) : QRectF(QPointF(best.left(), best.top()), QSizeF(0, 0));
    const QRectF placed = VisibleWindowGeometry::constrainedFrame(QSizeF(frame.size()), anchor, QRectF(best));
    QRect result = placed.toAlignedRect();
    // Centre a frame that lay off every screen.
    if (bestArea == 0) result.moveCenter(best.center());
    return result;
}

void MainWindow::restoreFrame() {
    const std::optional<std::string> stored = defaults_->bytesValue(UserDefaults::mainWindowKey);
    if (!stored) return;
    const std::optional<QRect> frame = parseFrame(*stored);
    if (!frame) return;
    std::vector<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
    const QRect usable = usableFrame(*frame, minimumContentSize, screens);
    window_->resize(usable.size());
    // Wayland does not let a window place itself: only the size comes back.
    if (!onWayland()) window_->move(usable.topLeft());
    hasShown_ = true;
    sizedOnce_ = true;
}

void MainWindow::scheduleFrameSave() {
    if (frameSave_ != nullptr && window_->isVisible()) frameSave_->start();
}

void MainWindow::saveFrame() {
    const QRect frame(window_->pos(), window_->size());
    const std::string text = std::to_string(frame.x()) + "," + std::to_string(frame.y()) + "," +
                             std::to_string(frame.width()) + "," + std::to_string(frame.height());
    defaults_->setBytes(UserDefaults::mainWindowKey, text);
    defaults_->sync();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize: scheduleFrameSave(); break;
        case QEvent::Hide:
            if (frameSave_ != nullptr && frameSave_->isActive()) {
                frameSave_->stop();
                saveFrame();
            }
            break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace gw
