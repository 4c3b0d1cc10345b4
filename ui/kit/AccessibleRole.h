// Gives a plain view the role assistive technology should read it as: a named group of choices
// (filter chips, a navigation column of radio-button rows), so a screen reader says the group's
// name and which choice is selected; or a picture (a chart, a screenshot), read as an image with
// its name and description.
#pragma once

#include <QAccessible>

class QObject;
class QWidget;

namespace gw::AccessibleRole {

// Call before the widget is first shown. Its accessible name and description are what is read.
void set(QWidget* widget, QAccessible::Role role);
// Whether set() gave the object a role.
bool isSet(const QObject* object);

}  // namespace gw::AccessibleRole
