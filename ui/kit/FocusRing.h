// A keyboard focus ring for a control whose style marks focus too faintly to see (a flat tool
// button): a 2-pixel Theme::accent outline drawn over the control while it has focus that did not
// come from a click, in the current appearance.
#pragma once

class QWidget;

namespace gw::FocusRing {

void apply(QWidget* control);

}  // namespace gw::FocusRing
