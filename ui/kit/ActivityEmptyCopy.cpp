#include "ui/kit/ActivityEmptyCopy.h"

#include "stores/Localization.h"

namespace gw::ActivityEmptyCopy {

QString message(bool historyOff) {
    if (historyOff) return QString::fromStdString(T("Keep history is set to Off, so nothing is recorded."));
    return QString::fromStdString(
        T("Nothing here yet. Links you click in other apps — email, chat, a PDF — come to Glintwatch first, "
          "then show up here."));
}

}  // namespace gw::ActivityEmptyCopy
