// Keeps a purely decorative widget (a bullet, a picture, a wordmark beside the product's name, a
// progress dot, a text field's viewport) away from assistive technology: it reads as an invisible
// filler without name or children, so screen readers pass over it and everything inside it, and
// the application's own containers leave it out of their children.
#pragma once

class QObject;
class QWidget;

namespace gw::AccessibilityHidden {

// Hides the widget from assistive technology. Call before the widget is first shown.
void hide(QWidget* widget);
// Whether hide() was called for the object.
bool isHidden(const QObject* object);

}  // namespace gw::AccessibilityHidden
