// The one error type of every Flight Check operation, and the outcome that carries either a value
// or that error.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

namespace gw::FlightCheck {

enum class Failure {
    disabledByPolicy,           // managed policy does not allow Flight Check
    notConfigured,              // no usable configuration or site endpoint, or the service has none to offer
    invalidURL,                 // the exact address breaks the address rules
    userInfoNotAllowed,         // the exact address carries user information
    serviceUnavailable,         // stopped, unreachable, refused status, no secure random bytes or proof
    allowanceExhausted,         // the visit allowance is used up
    attemptAllowanceExhausted,  // the infrastructure-attempt allowance is used up
    capacityUnavailable,        // no room for another job now
    grantRejected,              // no grant for this visit
    scannerRejected,            // the scanner did not accept the job
    responseNotUnderstood,      // an answer broke its shape rules, or an unknown session
    proofRejected,              // the scanner refused the request proof
    reportCouldNotBeVerified,   // a report, artifact or binding failed verification
    admissionOutcomeUnknown,    // whether the scanner admitted the job cannot be told
    canceled,                   // the check was canceled (raised by no operation)
};

// A value, or the failure that stands in its place.
template <typename T>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}                // NOLINT(google-explicit-constructor)
    Outcome(Failure failure) : failure_(failure) {}                // NOLINT(google-explicit-constructor)

    bool succeeded() const { return value_.has_value(); }
    explicit operator bool() const { return succeeded(); }

    const T& value() const& {
        assert(value_);
        return *value_;
    }
    T&& value() && {
        assert(value_);
        return std::move(*value_);
    }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    // Meaningful only when the outcome did not succeed.
    Failure failure() const { return failure_; }

private:
    std::optional<T> value_;
    Failure failure_ = Failure::serviceUnavailable;
};

}  // namespace gw::FlightCheck
