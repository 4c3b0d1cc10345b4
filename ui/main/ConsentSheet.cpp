/*
 * Builds a fixed-size sheet that lists the requests the application can make, and reports when the
 * user is done with it. The rows come from NetworkDisclosure, so the list follows that table
 * without changes here. Done, the keys, reject() and a window close request all lead to dismiss().
 * That calls the owner's callback, which is expected to end the sheet; without a callback the
 * sheet only hides itself.
 */
#include "ui/main/ConsentSheet.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "stores/Localization.h"
#include "stores/NetworkDisclosure.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/ControlRow.h"
#include "ui/main/SettingsCard.h"

namespace gw {

namespace {

// The row's icon: a widget owning the well, 26 across.
class WellView final : public QWidget {
public:
    // The well is added as a layout item, which the layout then owns. This widget gives it a fixed
    // size and lets a row place it like any other widget.
    explicit WellView(const QString& symbol) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addItem(new IconWell(this, symbol, Theme::accent, 26, false, 11.7));
        setFixedSize(26, 26);
    }
};

}  // namespace

ConsentSheetWindow::ConsentSheetWindow(QWidget* parent, std::function<void()> onDismiss)
    : QDialog(parent, Qt::Sheet | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      onDismiss_(std::move(onDismiss)) {
    setWindowTitle(text("What Glintwatch sends"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(460, 460);
    // The dialog paints the ground colour itself. The scroll area's viewport and the document
    // leave theirs unpainted, so this one shows through.
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Theme::ground.color());
    setPalette(colors);

    auto* outer = new QVBoxLayout(this);
    // Margins of 32 on both sides leave 460 - 64 = 396 for the texts and the button.
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(16);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The document takes the viewport's width, so its labels wrap to it. That matters because the
    // horizontal scroll bar is off and wider content could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* document = new QWidget;
    document->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(document);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    AttributedLabel* opening = settingsLabel(
        text("Glintwatch can make exactly these requests, and no others. This screen and the privacy notice must name "
             "a request before Glintwatch can send it."),
        13, Theme::ink);
    stack->addWidget(opening);
    std::vector<QWidget*> rows;
    for (const NetworkDisclosureItem& item : NetworkDisclosure::items()) rows.push_back(consentRow(item));
    CardSurface* card = settingsCard(std::nullopt, std::nullopt, nullptr, rows);
    card->setAccessibleName(text("The list of requests Glintwatch can send"));
    list_ = card;
    stack->addWidget(card);
    stack->addWidget(settingsLabel(
        text("Nothing else. Everyday links are checked on this computer, and no clicked full link ever leaves it. Cloud "
             "Check sends only a public registrable domain when you explicitly ask. Background-capable requests wait "
             "for this acknowledgement. Like any internet connection, a request reveals your network IP address to "
             "the service it reaches; the Privacy Notice explains retention."),
        11.5, Theme::inkSoft));
    // Takes up any spare height, so short content stays at the top with its spacing unchanged.
    stack->addStretch(1);
    OverlayScroller::apply(scroll);
    scroll->setWidget(document);
    document->setAutoFillBackground(false);  // setWidget turns it on
    // Only the texts scroll. Done is added to the outer layout below them, so it stays in view
    // however long the list grows.
    outer->addWidget(scroll, 1);

    done_ = new PillButton(text("Done"), PillButton::Style::primary, 32);
    done_->setMinimumWidth(136);
    connect(done_, &QAbstractButton::clicked, this, [this] { dismiss(); });
    outer->addWidget(done_, 0, Qt::AlignHCenter);
}

// The row is returned without a parent, so the caller has to place it in a layout or card that
// takes it over.
QWidget* ConsentSheetWindow::consentRow(const NetworkDisclosureItem& item) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Aligned to the top, so the icon stays beside the short name when the detail wraps over
    // several lines.
    layout->addWidget(new WellView(QString::fromStdString(item.symbol)), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(settingsLabel(QString::fromStdString(item.shortName), 13, Theme::ink, QFont::DemiBold));
    texts->addWidget(settingsLabel(QString::fromStdString(item.detail), 11.5, Theme::inkSoft));
    layout->addLayout(texts, 1);
    row->setAccessibleName(QString::fromStdString(item.shortName));
    return row;
}

void ConsentSheetWindow::dismiss() {
    if (onDismiss_) {
        // The owner ends the sheet; keep the callback alive while it runs.
        const std::function<void()> callback = onDismiss_;
        callback();
    } else {
        // Hides the sheet without deleting it, so it remains its parent's to destroy.
        hide();
    }
}

// Replaces QDialog's own handling, which would hide the dialog without telling the owner.
void ConsentSheetWindow::reject() {
    dismiss();
}

// Return and Enter work wherever the focus is, as long as the focused widget lets the key through
// to the dialog.
void ConsentSheetWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        dismiss();
        return;
    case Qt::Key_Escape:
        dismiss();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void ConsentSheetWindow::closeEvent(QCloseEvent* event) {
    // Only Done, Return and Escape close the sheet.
    event->ignore();
    // The close request itself is refused, but it takes the same path as Done, so the owner still
    // decides how the sheet ends.
    dismiss();
}

}  // namespace gw
