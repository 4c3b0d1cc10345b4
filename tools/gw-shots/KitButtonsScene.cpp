// gw-shots kit-buttons: both pill-button styles in every state (normal, hover, keyboard focus,
// disabled, with a leading glyph, disabled with a glyph) on the window background.
#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include "stores/Localization.h"
#include "tools/gw-shots/Scene.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"

namespace {

using gw::PillButton;

class Backdrop : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), gw::Theme::ground.color());
    }
};

QString text(const char* english) { return QString::fromStdString(gw::T(english)); }

gw::shots::SceneBuild buildKitButtons() {
    auto backdrop = std::make_unique<Backdrop>();
    backdrop->setFont(gw::Fonts::system(13));
    auto* grid = new QGridLayout(backdrop.get());
    grid->setContentsMargins(28, 24, 28, 28);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(14);

    auto* title = new gw::AttributedLabel(gw::Theme::tightTitle(QStringLiteral("Pill buttons"), 21));
    grid->addWidget(title, 0, 0, 1, 3);
    grid->addWidget(new gw::AttributedLabel(gw::Theme::eyebrow(QStringLiteral("Primary"))), 1, 1);
    grid->addWidget(new gw::AttributedLabel(gw::Theme::eyebrow(QStringLiteral("Quiet"))), 1, 2);

    struct Row {
        const char* caption;
        bool hover;
        bool focus;
        bool enabled;
        bool glyph;
    };
    const Row rows[] = {
        {"Normal", false, false, true, false},        {"Hover", true, false, true, false},
        {"Keyboard focus", false, true, true, false}, {"Disabled", false, false, false, false},
        {"With glyph", false, false, true, true},     {"Glyph, hover", true, false, true, true},
        {"Glyph, disabled", false, false, false, true},
    };
    std::vector<PillButton*> hovered;
    PillButton* focused[2] = {nullptr, nullptr};
    int focusedCount = 0;
    int r = 2;
    for (const Row& row : rows) {
        auto* caption = new gw::AttributedLabel(gw::Theme::eyebrow(QString::fromLatin1(row.caption)));
        grid->addWidget(caption, r, 0, Qt::AlignVCenter);
        const PillButton::Style styles[] = {PillButton::Style::primary, PillButton::Style::quiet};
        for (int column = 0; column < 2; ++column) {
            const bool primary = column == 0;
            auto* button = new PillButton(primary ? text("Go Back") : text("Open Anyway"), styles[column], 32);
            if (row.glyph) button->setGlyph(primary ? QStringLiteral("arrow.left") : QStringLiteral("arrow.up.forward.square"));
            button->setEnabled(row.enabled);
            button->setFocusPolicy(row.focus ? Qt::StrongFocus : Qt::NoFocus);
            grid->addWidget(button, r, column + 1, Qt::AlignLeft | Qt::AlignVCenter);
            if (row.hover) hovered.push_back(button);
            if (row.focus && focusedCount < 2) focused[focusedCount++] = button;
        }
        ++r;
    }
    grid->setColumnStretch(3, 1);
    backdrop->resize(backdrop->sizeHint().expandedTo(QSize(460, 0)));

    QWidget* window = backdrop.get();
    gw::shots::SceneBuild build;
    build.widget = std::move(backdrop);
    build.afterShow = [window, hovered, focused] {
        for (PillButton* button : hovered) {
            const QPointF centre(button->width() / 2.0, button->height() / 2.0);
            QEnterEvent enter(centre, button->mapTo(window, centre), button->mapToGlobal(centre));
            QApplication::sendEvent(button, &enter);
        }
        // Two buttons cannot both hold the focus: the second is shown as a still of its part of
        // the window taken while it had keyboard focus.
        window->activateWindow();
        QApplication::setActiveWindow(window);
        if (focused[1]) {
            focused[1]->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            const QPixmap ring = window->grab(focused[1]->geometry());
            auto* still = new QLabel(window);
            still->setPixmap(ring);
            still->setGeometry(focused[1]->geometry());
            still->show();
        }
        if (focused[0]) focused[0]->setFocus(Qt::TabFocusReason);
    };
    return build;
}

}  // namespace

GW_SHOTS_SCENE("kit-buttons", "both pill-button styles in every state", buildKitButtons);
