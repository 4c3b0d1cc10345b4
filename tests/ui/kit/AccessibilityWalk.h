// What a screen reader meets in a window: the accessible elements it can reach (visible, not
// hidden from assistive technology), and the ones among them that would be noise — an element
// without a name and without named content, a bullet read as text, a picture or a progress dot.
#pragma once

#include <QAccessible>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace gw::test {

struct ReachedElement {
    QAccessible::Role role;
    QString name;
    QString type;  // the class of the object behind it
    int children;  // reachable ones
};

// Every element a screen reader reaches under `window`, depth first.
inline std::vector<ReachedElement> reachableElements(QWidget* window) {
    std::vector<ReachedElement> found;
    const auto reachable = [](QAccessibleInterface* node) {
        return node && node->isValid() && !node->state().invisible;
    };
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
        if (!reachable(node)) return;
        QString type = node->object() ? QString::fromLatin1(node->object()->metaObject()->className()) : QString();
        if (node->object() && node->object()->parent()) {
            type += QStringLiteral(" in ") + QString::fromLatin1(node->object()->parent()->metaObject()->className());
            if (!node->object()->objectName().isEmpty()) type += QStringLiteral(" ") + node->object()->objectName();
        }
        int children = 0;
        for (int i = 0; i < node->childCount(); ++i) children += reachable(node->child(i)) ? 1 : 0;
        found.push_back(ReachedElement{node->role(), node->text(QAccessible::Name), type, children});
        for (int i = 0; i < node->childCount(); ++i) visit(node->child(i));
    };
    visit(QAccessible::queryAccessibleInterface(window));
    return found;
}

// The elements of the walk that are noise, described for a failure message.
inline QStringList noisyElements(QWidget* window) {
    QStringList noise;
    for (const ReachedElement& element : reachableElements(window)) {
        const QString name = element.name.trimmed();
        const bool decorative = element.type.contains(QStringLiteral("ImageView")) ||
                                element.type.contains(QStringLiteral("DotView")) ||
                                element.type.contains(QStringLiteral("IconChip"));
        const bool bullet = name == QStringLiteral("\u25CF") || name == QStringLiteral("\u2022");
        // A scroll bar is a control of its own, read by its role.
        const bool unnamedLeaf = element.children == 0 && name.isEmpty() && element.role != QAccessible::ScrollBar;
        // The wordmark beside the brand mark repeats the window's name.
        const bool wordmark = name == QStringLiteral("Glintwatch") && element.type.contains(QStringLiteral("Label"));
        if (decorative || bullet || unnamedLeaf || wordmark) {
            noise << QStringLiteral("%1 role %2 name \"%3\"").arg(element.type).arg(int(element.role)).arg(element.name);
        }
    }
    return noise;
}

}  // namespace gw::test
