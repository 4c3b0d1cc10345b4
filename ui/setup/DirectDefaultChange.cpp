#include "ui/setup/DirectDefaultChange.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <algorithm>
#include <cstring>

#include "stores/Localization.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/WindowText.h"

namespace gw::DirectDefaultChange {

using BrowserRoleReading::Place;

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
    // Where the character at `offset` is drawn, in the line's own coordinates.
    QRect characterRect(int offset) const {
        const QString all = text();
        const QRect caret = cursorRect();
        const QFontMetrics metrics = fontMetrics();
        const int x = caret.center().x() + metrics.horizontalAdvance(all.left(offset)) -
                      metrics.horizontalAdvance(all.left(cursorPosition()));
        const int width = offset < all.size() ? metrics.horizontalAdvance(all.at(offset)) : 0;
        return {x, caret.top(), width, caret.height()};
    }
};

// The command's line as a reader reads it: a text that can be read and selected but not changed,
// so it says read-only and never editable (Qt says both of a read-only line edit).
class CommandLineAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit CommandLineAccessible(CommandLine* line) : QAccessibleWidget(line, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return line()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State now = QAccessibleWidget::state();
        now.editable = false;
        now.readOnly = true;
        now.selectableText = true;
        return now;
    }

    QString text(int start, int end) const override {
        const QString all = line()->text();
        if (end < 0 || end > all.size()) end = int(all.size());
        start = std::clamp(start, 0, end);
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(line()->text().size()); }
    int cursorPosition() const override { return line()->cursorPosition(); }
    void setCursorPosition(int position) override { line()->setCursorPosition(position); }
    int selectionCount() const override { return line()->hasSelectedText() ? 1 : 0; }
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !line()->hasSelectedText()) return;
        *start = line()->selectionStart();
        *end = *start + int(line()->selectedText().size());
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { line()->deselect(); }
    void setSelection(int, int start, int end) override { line()->setSelection(start, end - start); }
    QRect characterRect(int offset) const override {
        const QRect local = line()->characterRect(offset);
        return QRect(line()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = line()->mapFromGlobal(point);
        return line()->rect().contains(local) ? line()->cursorPositionAt(local) : -1;
    }
    void scrollToSubstring(int start, int end) override {
        line()->setCursorPosition(end);
        line()->setCursorPosition(start);
    }
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return QString();
    }

private:
    CommandLine* line() const { return static_cast<CommandLine*>(widget()); }
};

// Asked with the line's class ("QLineEdit": it declares no meta-object of its own).
QAccessibleInterface* commandLineFactory(const QString&, QObject* object) {
    auto* line = dynamic_cast<CommandLine*>(object);
    return line != nullptr ? new CommandLineAccessible(line) : nullptr;
}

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

QString listRefusal(const AssociationFile::Result& refusal, const QString& action) {
    using Outcome = AssociationFile::Outcome;
    const std::string file = refusal.file.string();
    const std::string again = action.toStdString();
    switch (refusal.outcome) {
        case Outcome::notParsed:
            if (refusal.fault == AssociationFile::Result::Fault::byteOrderMark) {
                return QString::fromStdString(
                    TF("Your desktop reads its default browser from %1$@, but that file starts with an invisible "
                       "byte-order mark, which your desktop does not read past, so it ignores all of that file and "
                       "no browser can be made the default there. Save the file again in a text editor as UTF-8 "
                       "without a byte-order mark, then click %2$@ again.",
                       file, again));
            }
            if (refusal.fault == AssociationFile::Result::Fault::beforeAnyGroup) {
                return QString::fromStdString(
                    TF("Your desktop reads its default browser from %1$@, but line %2$@ of it (\u201c%3$@\u201d) comes "
                       "before any [group] heading, so your desktop ignores all of that file and no browser can be "
                       "made the default there. In a text editor, put the heading that line belongs under (such as "
                       "[Default Applications]) above it, or delete the line, then click %4$@ again.",
                       file, std::to_string(refusal.line), AssociationFile::shownLine(refusal.lineText), again));
            }
            return QString::fromStdString(
                TF("Your desktop reads its default browser from %1$@, but line %2$@ of it (\u201c%3$@\u201d) is not a "
                   "setting, a [group] heading or a comment, so your desktop ignores all of that file and no browser "
                   "can be made the default there. Correct or delete that line in a text editor, then click %4$@ "
                   "again.",
                   file, std::to_string(refusal.line), AssociationFile::shownLine(refusal.lineText), again));
        case Outcome::symbolicLink:
            return QString::fromStdString(
                TF("Your desktop reads its default browser from %1$@, but that is a symbolic link that leads to no "
                   "file, so no browser can be made the default there. Restore the file it links to, or remove the "
                   "link, then click %2$@ again.",
                   file, again));
        case Outcome::notOwnFile:
            return QString::fromStdString(
                TF("Your desktop reads its default browser from %1$@, but that is not a file of yours, so Glintwatch "
                   "cannot change it. Replace it with a file of your own, then click %2$@ again.",
                   file, again));
        default:
            return QString::fromStdString(
                TF("Your desktop reads its default browser from %1$@, but that file cannot be read or written "
                   "(%2$@), so no browser can be made the default there. Make sure you can read and write that "
                   "file, then click %3$@ again.",
                   file, std::string(refusal.systemError != 0 ? std::strerror(refusal.systemError) : "?"), again));
    }
}

QString roleDisagreement(const BrowserRoleReading::Reading& reading, const QString& action) {
    using Reading = BrowserRoleReading::Reading;
    const std::string again = action.toStdString();
    if (reading.verdict == Reading::Verdict::fallback) {
        return QString::fromStdString(
            TF("Your desktop sends web links to Glintwatch now, but only because no list of default applications "
               "it can read names a web browser \u2014 you have not chosen Glintwatch. Click %@ to choose it.",
               again));
    }
    if (reading.verdict != Reading::Verdict::readersDiffer) return {};
    const Place& gio = reading.gioLine;
    const Place& theirs = reading.xdgLine;
    const std::string line = std::to_string(gio.line);
    const std::string file = gio.file.string();
    const std::string shown = AssociationFile::shownLine(gio.text);
    // What xdg-open does with links now.
    const std::string does =
        reading.xdg.desktopID.empty()
            ? T("still open them in no browser")
            : TF("still open them in %@", reading.xdgName.empty() ? reading.xdg.desktopID : reading.xdgName);
    const std::string lead = TF("Your desktop sends web links to Glintwatch, but xdg-open and xdg-settings, which many "
                                "applications use, %@",
                                does);
    const std::string rewrite = TF("Click %@ to write that line in the form every reader takes.", again);
    switch (reading.cause) {
        case Reading::Cause::carriageReturn:
            return QString::fromStdString(
                TF("%1$@: line %2$@ of %3$@ ends with a carriage return (a Windows line end), which they read as "
                   "part of the name. %4$@",
                   lead, line, file, rewrite));
        case Reading::Cause::spacedKey:
            return QString::fromStdString(TF("%1$@: they do not read line %2$@ of %3$@ (\u201c%4$@\u201d), because of "
                                             "the white space before the name or around \u201c=\u201d. %5$@",
                                             lead, line, file, shown, rewrite));
        case Reading::Cause::spacedValue:
            return QString::fromStdString(TF("%1$@: they read the white space in line %2$@ of %3$@ (\u201c%4$@\u201d) "
                                             "as part of the name. %5$@",
                                             lead, line, file, shown, rewrite));
        case Reading::Cause::heading:
            return QString::fromStdString(
                TF("%1$@: they do not see the [Default Applications] heading above line %2$@ of %3$@, because of "
                   "the white space before it. %4$@",
                   lead, line, file, rewrite));
        case Reading::Cause::otherLine: {
            const std::string other = std::to_string(theirs.line);
            // As the user's editor shows it: a carriage return ending the line is its line end.
            std::string_view otherText = theirs.text;
            if (otherText.ends_with('\r')) otherText.remove_suffix(1);
            const std::string otherShown = AssociationFile::shownLine(otherText);
            if (!theirs.file.empty() && theirs.file == gio.file) {
                return QString::fromStdString(TF("%1$@: they read line %2$@ of %3$@ (\u201c%4$@\u201d), not line %5$@, "
                                                 "which your desktop reads. %6$@",
                                                 lead, other, file, otherShown, line,
                                                 TF("Click %@ to write both lines in the form every reader takes.",
                                                    again)));
            }
            if (!theirs.file.empty()) {
                return QString::fromStdString(
                    TF("%1$@: they read line %2$@ of %3$@ (\u201c%4$@\u201d) first, a file your desktop does not read. "
                       "Correct or delete that line in a text editor, then click %5$@ again.",
                       lead, other, theirs.file.string(), otherShown, again));
            }
            return QString::fromStdString(TF("%1$@. Click %2$@ to write the line in the form every reader takes.",
                                             lead, again));
        }
        case Reading::Cause::programNotFound:
            return QString::fromStdString(
                TF("Your desktop sends web links to Glintwatch, but xdg-open and xdg-settings, which many "
                   "applications use, cannot find the program Glintwatch\u2019s desktop entry starts, so they "
                   "open links elsewhere. Install Glintwatch again, then click %@ again.",
                   again));
        case Reading::Cause::browserVariable:
            return QString::fromStdString(
                TF("Your desktop sends web links to Glintwatch, but xdg-settings names %@ as your default browser, "
                   "because the BROWSER environment variable names it. Remove BROWSER from your session\u2019s "
                   "environment, then log in again.",
                   reading.xdgName.empty() ? reading.xdg.desktopID : reading.xdgName));
        case Reading::Cause::none:
            break;
    }
    return QString::fromStdString(TF("%1$@: no list they read names Glintwatch. %2$@", lead,
                                     TF("Click %@ to write the line in the form every reader takes.", again)));
}

QWidget* commandField(const QString& command) {
    static const bool readable = [] {
        QAccessible::installFactory(commandLineFactory);
        return true;
    }();
    (void)readable;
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
