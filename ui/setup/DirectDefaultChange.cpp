#include "ui/setup/DirectDefaultChange.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <algorithm>

#include "ui/kit/Fonts.h"
#include "ui/kit/WindowText.h"

namespace gw::DirectDefaultChange {

namespace {

// The widest the command's field asks to be; a longer command scrolls in it.
constexpr int widestCommand = 460;

// A read-only line as wide as its text (up to widestCommand), so that a dialog laying out its texts
// to the field's width shows the whole command where it fits.
class CommandLine : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    QSize sizeHint() const override {
        const QSize own = QLineEdit::sizeHint();
        const QMargins margins = textMargins() + contentsMargins();
        // The text's advance, the line edit's own inner padding on both sides and its frame.
        const int natural = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 16;
        return {std::min(std::max(natural, own.width()), widestCommand), own.height()};
    }
};

}  // namespace

QString terminalCommand(const std::string& desktopID) {
    return QStringLiteral("xdg-settings set default-web-browser ") + QString::fromStdString(desktopID);
}

QString settingsNotOpenedReason() {
    return text("Your desktop\u2019s settings could not be opened here, so Glintwatch can make the change for you "
                "\u2014 only when you click.");
}

QString changeOffer() {
    return text("Glintwatch can make the change for you \u2014 only when you click.");
}

QString terminalLead() { return text("Or run this in a terminal:"); }

QWidget* commandField(const QString& command) {
    auto* field = new CommandLine(command);
    field->setReadOnly(true);
    field->setTextMargins(4, 2, 4, 2);
    field->setFont(Fonts::monospaced(12));
    field->setCursorPosition(0);
    field->setFocusPolicy(Qt::ClickFocus);
    field->setContextMenuPolicy(Qt::DefaultContextMenu);
    field->setAccessibleName(command);
    field->setToolTip(command);
    return field;
}

}  // namespace gw::DirectDefaultChange
