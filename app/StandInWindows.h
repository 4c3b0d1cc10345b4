// Stand-ins for windows that are not part of this build yet. The hold stand-in shows nothing: a
// held link stays held (never opened) until the user can decide it. The panel stand-in keeps the
// last snapshot it was given.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/HoldWindowInterface.h"
#include "app/MenuBarPanelInterface.h"

namespace gw {

class StandInHoldWindow final : public HoldWindowInterface {
public:
    void presentHold(HoldHost* host, const HoldPresentation& hold) override;
    void updateQueueDepth(int waiting) override { queuedCount_ = waiting < 0 ? 0 : waiting; }
    bool hasEverPresented() const override { return hasEverPresented_; }
    void setHasEverPresented(bool presented) override { hasEverPresented_ = presented; }
    void centre() override {}
    void bringToFront() override {}
    bool raiseForReview() override { return hold_.has_value(); }

private:
    HoldHost* host_ = nullptr;
    std::optional<HoldPresentation> hold_;
    int queuedCount_ = 0;
    bool hasEverPresented_ = false;
};

class StandInPanel final : public MenuBarPanelInterface {
public:
    void present(const std::optional<std::string>&) override {}
    void apply(const PanelSnapshot& snapshot) override { snapshot_ = snapshot; }
    void setOnTick(std::function<void()> onTick) override { onTick_ = std::move(onTick); }

private:
    std::optional<PanelSnapshot> snapshot_;
    std::function<void()> onTick_;
};

}  // namespace gw
