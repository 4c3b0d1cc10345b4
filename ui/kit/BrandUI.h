// The product's wordmark: "Glintwatch" in bold Theme::ink with "watch" in Theme::accent. The name is
// never translated.
#pragma once

#include "ui/kit/AttributedLabel.h"

namespace gw::BrandUI {

// The wordmark text at `size` pixels: bold, letter spacing size × −0.022.
AttributedText wordmarkText(double size);

// A label of the wordmark, sized to fit.
AttributedLabel* wordmark(double size);

}  // namespace gw::BrandUI
