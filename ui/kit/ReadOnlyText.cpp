#include "ui/kit/ReadOnlyText.h"

#include <QTextEdit>

#include "ui/kit/AccessibilityHidden.h"

namespace gw::ReadOnlyText {

namespace {

// The name last given from the text: a name that is still this one follows the text.
constexpr const char* givenName = "gwReadOnlyTextName";

void nameByText(QTextEdit* edit, const std::function<QString()>& whole) {
    const QString current = edit->accessibleName();
    if (!current.isEmpty() && current != edit->property(givenName).toString()) return;
    const QString name = (whole ? whole() : edit->toPlainText()).simplified();
    edit->setProperty(givenName, name);
    if (name != current) edit->setAccessibleName(name);
}

}  // namespace

void prepare(QTextEdit* edit, std::function<QString()> whole) {
    edit->setReadOnly(true);
    edit->setAcceptRichText(false);
    edit->setUndoRedoEnabled(false);
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setFrameShape(QFrame::NoFrame);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->viewport()->setAutoFillBackground(false);
    AccessibilityHidden::hide(edit->viewport());
    edit->setAutoFillBackground(false);
    nameByText(edit, whole);
    QObject::connect(edit, &QTextEdit::textChanged, edit, [edit, whole] { nameByText(edit, whole); });
}

}  // namespace gw::ReadOnlyText
