// gw-shots prompt-error: the Check a Link prompt after a refused text, with its message under the
// field and the typed text kept.
#include "tools/gw-shots/Scene.h"
#include "ui/kit/CleanTextField.h"
#include "ui/review/CheckLinkPrompt.h"

namespace {

gw::shots::SceneBuild promptError() {
    // The prompt lives for the rest of the process; the scene's caller owns its window.
    auto* prompt = new gw::CheckLinkPrompt(gw::CheckLinkPrompt::Purpose::localCheck, [](const gw::WebURL&) {}, [] {});
    prompt->field()->setText(QStringLiteral("paypal.com-secure-login/verify"));
    prompt->submit();
    gw::shots::SceneBuild scene;
    scene.widget.reset(prompt->window());
    scene.afterShow = [prompt] { prompt->field()->setFocus(Qt::OtherFocusReason); };
    return scene;
}

}  // namespace

GW_SHOTS_SCENE("prompt-error", "the Check a Link prompt showing why a pasted text was refused", promptError);
