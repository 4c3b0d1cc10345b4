// Keeps a purely decorative widget (a bullet, a picture, a wordmark beside the product's name, a
// progress dot) away from assistive technology: it reads as an invisible element without role,
// name or children, so screen readers pass over it and everything inside it.
#pragma once

class QObject;
class QWidget;

namespace gw::AccessibilityHidden {

// Hides the widget from assistive technology. Call before the widget is first shown.
void hide(QWidget* widget);
// Whether hide() was called for the object.
bool isHidden(const QObject* object);

}  // namespace gw::AccessibilityHidden
