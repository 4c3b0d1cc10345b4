#include "ui/kit/AccessibleText.h"

#include <QAccessible>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace gw::AccessibleText {

QString of(QWidget* view) {
    if (view == nullptr) return {};
    QStringList parts;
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

}  // namespace gw::AccessibleText
