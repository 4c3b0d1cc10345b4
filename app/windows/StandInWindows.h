// Stand-ins for windows that are not part of this build yet. The hold stand-in shows nothing: a
// held link stays held (never opened) until the user can decide it. The panel stand-in keeps the
// last snapshot it was given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/FlightCheckWindowInterface.h"
#include "app/windows/HoldWindowInterface.h"
#include "app/windows/MenuBarPanelInterface.h"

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

// Keeps the addresses it was asked to begin on and shows nothing.
class StandInFlightCheckWindow final : public FlightCheckWindowInterface {
public:
    void begin(const std::string& exactURL) override { begun_.push_back(exactURL); }
    void stop() override { ++stops_; }
    bool isVisible() const override { return false; }

    const std::vector<std::string>& begun() const { return begun_; }
    int stops() const { return stops_; }

private:
    std::vector<std::string> begun_;
    int stops_ = 0;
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
