/*
 * Builds spoken text in two ways: of() walks a view's accessible tree and gathers names, and
 * sentences() joins given texts with punctuation between them.
 */
#include "ui/kit/AccessibleText.h"

#include <QAccessible>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace gw::AccessibleText {

QString of(QWidget* view) {
    if (view == nullptr) return {};
    QStringList parts;
    // Depth first, in child order. A named node stands for everything inside it, so the walk stops
    // there; nodes more than 8 levels below the view are not read.
    std::function<void(QAccessibleInterface*, int)> collect = [&](QAccessibleInterface* node, int depth) {
        if (node == nullptr || !node->isValid() || node->state().invisible || depth > 8) return;
        const QString name = node->text(QAccessible::Name).trimmed();
        if (!name.isEmpty()) {
            parts << name;
            return;
        }
        for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), depth + 1);
    };
    collect(QAccessible::queryAccessibleInterface(view), 0);
    return parts.join(QStringLiteral(", "));
}

QString sentences(const QStringList& texts) {
    static const QString ends = QStringLiteral(".!?:;\u2026\u3002\uFF01\uFF1F");
    // Closing quotes and brackets may follow the sentence's end.
    static const QString closers = QStringLiteral("\"')]\u2019\u201D\u00BB");
    QStringList read;
    for (const QString& each : texts) {
        const QString part = each.trimmed();
        if (part.isEmpty()) continue;
        if (!read.isEmpty()) {
            QString& previous = read.last();
            // Looks behind closing marks for the real end: (Done.) already has its stop, while
            // (draft) gets one after the bracket. A text is ended only when another follows:
            // "Saved", "Open it?", "Done" give "Saved. Open it? Done".
            qsizetype end = previous.size();
            while (end > 0 && closers.contains(previous.at(end - 1))) --end;
            if (end == 0 || !ends.contains(previous.at(end - 1))) previous += QLatin1Char('.');
        }
        read << part;
    }
    return read.join(QLatin1Char(' '));
}

}  // namespace gw::AccessibleText
