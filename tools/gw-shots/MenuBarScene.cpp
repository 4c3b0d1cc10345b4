// gw-shots status-icons: the status item's six glyphs (three states, with and without the dot of
// a held link) as the tray shows them on a light and on a dark panel, enlarged, with each at its
// real size beside it.
// gw-shots panel-paused-full: the menu-bar panel while paused, with a held link waiting, the last
// checked link and today's counts with links passed through.
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include "stores/Localization.h"
#include "tools/gw-shots/Scene.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/menubar/MenuBarPanel.h"
#include "ui/menubar/StatusIcon.h"

namespace {

using gw::StatusIcon::Variant;

class Backdrop : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), gw::Theme::ground.color());
    }
};

// One tray's strip: the glyphs on a panel of the given lightness.
class TrayStrip : public QWidget {
public:
    explicit TrayStrip(bool dark) : dark_(dark) { setFixedSize(6 * 112 + 16, 128); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dark_ ? QColor(0x1E, 0x1F, 0x22) : QColor(0xEE, 0xEF, 0xF1));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        const double ratio = devicePixelRatioF();
        int x = 16;
        for (Variant variant : {Variant::checking, Variant::paused, Variant::notChecking}) {
            for (bool badged : {false, true}) {
                // Enlarged four times, drawn at that size so the shapes are exact.
                QImage big = gw::StatusIcon::rendering(variant, badged, 72, dark_, ratio);
                painter.drawImage(QPointF(x, 14), big);
                QImage real = gw::StatusIcon::rendering(variant, badged, 18, dark_, ratio);
                painter.drawImage(QPointF(x + 78, 68), real);
                painter.setPen(dark_ ? QColor(0x9A, 0xA0, 0xA8) : QColor(0x55, 0x5B, 0x66));
                QFont font = painter.font();
                font.setPixelSize(10);
                painter.setFont(font);
                const QString name = QString::fromLatin1(gw::StatusIcon::variantName(variant).data()) +
                                     (badged ? QStringLiteral(" + dot") : QString());
                painter.drawText(QRectF(x, 96, 104, 16), Qt::AlignLeft, name);
                painter.setPen(Qt::NoPen);
                x += 112;
            }
        }
    }

private:
    bool dark_;
};

gw::shots::SceneBuild buildStatusIcons() {
    auto backdrop = std::make_unique<Backdrop>();
    auto* grid = new QGridLayout(backdrop.get());
    grid->setContentsMargins(24, 20, 24, 24);
    grid->setVerticalSpacing(10);
    grid->addWidget(new gw::AttributedLabel(gw::Theme::tightTitle(QStringLiteral("Status item glyphs"), 21)), 0, 0);
    grid->addWidget(new gw::AttributedLabel(gw::Theme::eyebrow(QStringLiteral("Light panel"))), 1, 0);
    grid->addWidget(new TrayStrip(false), 2, 0);
    grid->addWidget(new gw::AttributedLabel(gw::Theme::eyebrow(QStringLiteral("Dark panel"))), 3, 0);
    grid->addWidget(new TrayStrip(true), 4, 0);
    backdrop->resize(backdrop->sizeHint());
    gw::shots::SceneBuild build;
    build.widget = std::move(backdrop);
    return build;
}

// A status item that is always there and draws nothing (the scene shows the panel only).
class SceneStatusItem final : public gw::StatusItem {
public:
    bool hasButton() const override { return true; }
    void setGlyph(Variant, bool) override {}
    void setToolTip(const QString&) override {}
    void setAccessibleLabel(const QString&) override {}
    QRect geometry() const override { return {}; }
    void setContextMenu(QMenu*) override {}
    void onClick(std::function<void(Click)>) override {}
};

// Shows a still of the panel as it drops down, edge and shadow included, over a plain window of
// the same lightness (white in light mode), where a panel without an edge would vanish. The panel
// keeps its own window.
class PanelStill : public QWidget {
public:
    explicit PanelStill(std::unique_ptr<gw::MenuBarPanel> panel) : panel_(std::move(panel)) {
        panel_->setPopupLook(true, true);
        label_ = new QLabel(this);
        const QSize size = panel_->panelView()->size();
        label_->setGeometry(24, 0, size.width(), size.height());
        resize(size + QSize(48, 24));
    }
    void refresh() { label_->setPixmap(panel_->panelView()->grab()); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), gw::Theme::groundRaised.color().lightness() > 128 ? QColor(Qt::white)
                                                                                   : gw::Theme::groundRaised.color());
    }

private:
    std::unique_ptr<gw::MenuBarPanel> panel_;
    QLabel* label_;
};

// The panel showing `snapshot`, captured once it is on screen.
gw::shots::SceneBuild panelScene(const gw::PanelSnapshot& snapshot) {
    auto panel = std::make_unique<gw::MenuBarPanel>(nullptr, std::make_unique<SceneStatusItem>());
    panel->apply(snapshot);
    auto still = std::make_unique<PanelStill>(std::move(panel));
    PanelStill* view = still.get();
    gw::shots::SceneBuild build;
    build.widget = std::move(still);
    build.afterShow = [view] { view->refresh(); };
    return build;
}

gw::shots::SceneBuild buildPanelPausedFull() {
    gw::PanelSnapshot snapshot;
    snapshot.state = gw::AppState::paused;
    snapshot.heldLinks = 1;
    snapshot.checkedToday = 14;
    snapshot.passedThroughToday = 3;
    snapshot.lastChecked = gw::PanelSnapshot::LastChecked{"account-review.example", gw::Activity::Outcome::heldWentBack,
                                                          "09:41"};
    return panelScene(snapshot);
}

gw::shots::SceneBuild buildPanelHeldLinks() {
    gw::PanelSnapshot snapshot;
    snapshot.state = gw::AppState::checking;
    snapshot.heldLinks = 10;
    snapshot.checkedToday = 31;
    snapshot.passedThroughToday = 0;
    snapshot.lastChecked = gw::PanelSnapshot::LastChecked{"account-review.example",
                                                          gw::Activity::Outcome::heldWentBack, "09:41"};
    return panelScene(snapshot);
}

gw::shots::SceneBuild buildPanelNoThreatData() {
    gw::PanelSnapshot snapshot;
    snapshot.state = gw::AppState::checking;
    snapshot.threatDataMissing = true;
    snapshot.checkedToday = 2;
    snapshot.passedThroughToday = 0;
    return panelScene(snapshot);
}

}  // namespace

GW_SHOTS_SCENE("status-icons", "the status item's six glyphs on light and dark panels, enlarged", buildStatusIcons);
GW_SHOTS_SCENE("panel-paused-full", "the menu-bar panel paused, with a held link, the last link and today's counts",
               buildPanelPausedFull);
GW_SHOTS_SCENE("panel-held-links", "the menu-bar panel checking, with ten links held for review", buildPanelHeldLinks);
GW_SHOTS_SCENE("panel-no-threat-data", "the menu-bar panel checking without threat data, its warning under the state",
               buildPanelNoThreatData);
