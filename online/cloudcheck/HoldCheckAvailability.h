// Whether and how the hold window offers Cloud Check and Flight Check: available (shown and
// enabled), hidden (not shown at all), or unavailable with a reason (shown disabled, the reason as
// its tooltip and accessible name).
#pragma once

#include <string>
#include <utility>

namespace gw {

namespace detail {

template <typename Tag>
struct ThreeStateAvailability {
    enum class Kind { available, hidden, unavailable };
    Kind kind = Kind::hidden;
    std::string reason;  // `unavailable` only: a localized text

    static ThreeStateAvailability available() { return {Kind::available, {}}; }
    static ThreeStateAvailability hidden() { return {Kind::hidden, {}}; }
    static ThreeStateAvailability unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }

    bool isAvailable() const { return kind == Kind::available; }
    bool operator==(const ThreeStateAvailability&) const = default;
};

struct CloudTag {};
struct FlightTag {};

}  // namespace detail

using HoldCloudCheckAvailability = detail::ThreeStateAvailability<detail::CloudTag>;
using HoldFlightCheckAvailability = detail::ThreeStateAvailability<detail::FlightTag>;

}  // namespace gw
