/*
 * Fills a window with the text of one file, or with a note naming that file when the read fails.
 * The constructor does the reading and converting once, so one of textView_ and failureNote_ is
 * set and the other stays null for good. Colours come from restyle, which runs at the end of
 * construction and again whenever the appearance changes, and which therefore tests both pointers.
 */
#include "ui/main/NoticesWindow.h"

#include <QLabel>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStringList>
#include <QVBoxLayout>

#include "stores/Localization.h"
#include "stores/PrivateFile.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowPlacement.h"

namespace gw {

namespace {

QString text(const char* english) { return QString::fromStdString(T(english)); }

// The file as plain text: its lines and tabs kept, anything else that would act rather than show
// made visible.
QString shown(const std::string& bytes) {
    // Lines, and then tabs, are split off before OutsideText::visible gets the text and joined
    // back after it, so neither separator goes through the cleaning.
    QStringList lines = QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // A Windows line end leaves a carriage return here. It goes before the cleaning, so
        // "a\tb\r" is split into "a" and "b" and comes back as "a\tb".
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        QStringList pieces = line.split(QLatin1Char('\t'));
        for (QString& piece : pieces) piece = OutsideText::visible(piece);
        line = pieces.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

NoticesWindow::NoticesWindow(const std::filesystem::path& file, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(text("Third-Party Notices"));
    AccessibleWindow::apply(this);
    resize(780, 600);  // the notices are set at 100 columns
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The notices are installed with the program (owned by whoever installed it).
    const std::optional<std::string> bytes = PrivateFile::read(file, maximumBytes, PrivateFile::Owner::anyone);
    if (bytes) {
        textView_ = new QPlainTextEdit(this);
        textView_->setReadOnly(true);
        textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        textView_->setFrameShape(QFrame::NoFrame);
        textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        textView_->setFont(Fonts::monospaced(12));
        textView_->document()->setDocumentMargin(16);
        textView_->setPlainText(shown(*bytes));
        OverlayScroller::apply(textView_);
        textView_->setAccessibleName(windowTitle());
        layout->addWidget(textView_);
    } else {
        failureNote_ = new QLabel(this);
        // Plain text, so a path holding characters such as < and & is shown as written.
        failureNote_->setTextFormat(Qt::PlainText);
        failureNote_->setWordWrap(true);
        failureNote_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        failureNote_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        failureNote_->setFont(Fonts::system(13));
        failureNote_->setText(QString::fromStdString(
            TF("The notices could not be opened. They are in the file %@.", file.string())));
        // The note replaces the zero margins and the 780 by 600 size set above, which were meant
        // for the text view.
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(failureNote_);
        resize(480, 140);
    }
    restyle();
    // With this window as the context object, the connection ends when the window is destroyed.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { restyle(); });
    // A window to read and put away: Escape closes it, as its close button does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void NoticesWindow::present() {
    // Later calls leave the window wherever the user has moved it.
    if (!placed_) {
        WindowPlacement::centerOnScreen(this);
        placed_ = true;
    }
    show();
    raise();
    activateWindow();
}

void NoticesWindow::restyle() {
    QPalette colors = palette();
    // Window and Base get the same ground, so the text view and the margins around it look like
    // one surface.
    colors.setColor(QPalette::Window, Theme::ground.color());
    colors.setColor(QPalette::Base, Theme::ground.color());
    colors.setColor(QPalette::Text, Theme::ink.color());
    colors.setColor(QPalette::WindowText, Theme::ink.color());
    if (textView_) textView_->setPalette(colors);
    if (failureNote_) failureNote_->setPalette(colors);
    setPalette(colors);
    setAutoFillBackground(true);
}

}  // namespace gw
