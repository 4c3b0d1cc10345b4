// The text of an empty link history.
#pragma once

#include <QString>

namespace gw::ActivityEmptyCopy {

// History off: that nothing is recorded; otherwise how links come to show up.
QString message(bool historyOff);

}  // namespace gw::ActivityEmptyCopy
