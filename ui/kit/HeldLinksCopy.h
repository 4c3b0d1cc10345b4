// What the panel, its status icon and the dashboard say of the links held for review: how many are
// on show or waiting for the user's decision.
#pragma once

#include <QString>

namespace gw::HeldLinksCopy {

// "A link is held for review" for one, "3 links are held for review" for more.
QString title(int count);
// The same as a sentence that says they wait for the user, for a reader.
QString waiting(int count);

}  // namespace gw::HeldLinksCopy
