// The "Check a Link" and "Flight Check a Link" prompts as the application controller uses them.
// Created when opened, released when they close.
#pragma once

#include <functional>

#include "engine/WebURL.h"

namespace gw {

class CheckLinkPromptInterface {
public:
    enum class Purpose { localCheck, flightCheck };

    // What the controller gives a new prompt.
    struct Callbacks {
        std::function<void(const WebURL&)> onSubmit;  // a pasted link that passed WebURL::parse
        std::function<void()> onClose;                // the prompt's window closed
    };

    virtual ~CheckLinkPromptInterface() = default;

    // Makes the application regular, activates it, centres the prompt when it is not visible,
    // makes it key and focuses the link field.
    virtual void show() = 0;
};

}  // namespace gw
