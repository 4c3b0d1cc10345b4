/*
 * Answers an opening dialog with accept false; true reports the event's kind, not the browser's
 * reply.
 */
#include "services/scanner/PageDialogs.h"

namespace gw::scanner {

bool dismissDialog(DevToolsPipe& pipe, const DevToolsEvent& event) {
    if (event.method != dialogEvent)
        return false;
    pipe.send("Page.handleJavaScriptDialog", {{"accept", false}}, event.sessionId);
    return true;
}

}  // namespace gw::scanner
