// Cloud Check: the domain-only online check. Only the public registrable domain of a link is ever
// sent; the answer carries the domain's registration age and one to three notes for the user.
//
// This header holds the check's answer and its failure kinds, which the windows show.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gw {

class CloudCheck {
public:
    // A successful check.
    struct Result {
        std::string registrableDomain;         // canonical form
        std::optional<int> domainAgeDays;      // whole days since registration; absent when not on record
        std::vector<std::string> notes;        // one to three user texts, shown in order

        bool operator==(const Result&) const = default;
    };

    // Why a check did not answer.
    struct CheckError {
        enum class Kind {
            refused,             // refused before anything was sent; `message` is for the user
            unavailable,         // the service could not be used for this check
            unexpectedResponse,  // the server's answer broke a rule of the answer
            localOnly,           // no public registrable domain, so nothing was sent
        };
        Kind kind = Kind::unavailable;
        std::string message;  // `refused` only

        static CheckError refused(std::string message) { return {Kind::refused, std::move(message)}; }
        static CheckError unavailable() { return {Kind::unavailable, {}}; }
        static CheckError unexpectedResponse() { return {Kind::unexpectedResponse, {}}; }
        static CheckError localOnly() { return {Kind::localOnly, {}}; }

        bool operator==(const CheckError&) const = default;
    };

    // What a completion receives: the result, or the failure.
    struct Answer {
        std::optional<Result> result;
        CheckError error;  // meaningful only without a result

        static Answer success(Result result) { return {std::move(result), {}}; }
        static Answer failure(CheckError error) { return {std::nullopt, std::move(error)}; }
        bool succeeded() const { return result.has_value(); }
    };
};

}  // namespace gw
