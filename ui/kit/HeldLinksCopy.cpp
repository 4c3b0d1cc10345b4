#include "ui/kit/HeldLinksCopy.h"

#include "stores/Localization.h"

namespace gw::HeldLinksCopy {

QString title(int count) {
    if (count == 1) return QString::fromStdString(T("A link is held for review"));
    return QString::fromStdString(TP("%d links are held for review", count));
}

QString waiting(int count) {
    if (count == 1) return QString::fromStdString(T("A link is held for review and waiting for you."));
    return QString::fromStdString(TP("%d links are held for review and waiting for you.", count));
}

}  // namespace gw::HeldLinksCopy
