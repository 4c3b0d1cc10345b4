// The slim scroller of the desktop's overlay style: a rounded grey thumb on a clear track, no arrow
// buttons. Windows that scroll only when their content outgrows the screen use it.
#pragma once

class QAbstractScrollArea;

namespace gw::OverlayScroller {

// Gives the area's vertical scroll bar the slim style.
void apply(QAbstractScrollArea* area);

}  // namespace gw::OverlayScroller
