// A button that shows and hides a part of its window ("More details"), as assistive technology
// reads it: a push button with the press action, expandable, and expanded or collapsed as the part
// is shown or hidden; a reader is told when that changes. Its name stays the same either way.
#pragma once

class QAbstractButton;

namespace gw::AccessibleDisclosure {

// Reads `button` as a disclosure from now on. Call before it is first shown.
void apply(QAbstractButton* button);
// Whether what the button shows is open now.
void setExpanded(QAbstractButton* button, bool expanded);

}  // namespace gw::AccessibleDisclosure
