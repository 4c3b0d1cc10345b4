// The words the Flight Check window shows for the codes and enumerations of a report: the
// assessment, run and contact states, severities, stage codes and statuses, finding, observation
// and limitation codes, redirect kinds, certificate statuses and download dispositions.
//
// Pure and stateless. Every text is looked up with its English text as the key; a code is
// compared by exact string equality (no trimming, no case folding), and a code no row names gets
// a fixed fallback, so every report renders whatever it carries. A code placed inside a fallback
// sentence is shown as received, with control and bidirectional characters made visible.
#pragma once

#include <QString>

#include <optional>
#include <string>

#include "protocol/FlightCheckReport.h"

namespace gw {

class FlightCheckWording {
public:
    FlightCheckWording() = delete;

    // The report headline.
    static QString assessmentName(FlightCheck::Assessment assessment);
    // The line under "Findings" when the report has none.
    static QString emptyFindingsMessage(FlightCheck::Assessment assessment);
    // The run and contact parts of the lifecycle line (lower case: they sit inside a sentence).
    static QString runName(FlightCheck::RunStatus status);
    static QString contactName(FlightCheck::ContactState state);
    // The prefix of a trusted finding line.
    static QString severityName(FlightCheck::Severity severity);
    // The sentence of a trusted finding; a code outside the table reads as untrusted.
    static QString findingExplanation(const FlightCheck::Finding& finding);
    // The sentence of a finding whose code is unknown or whose classification is not trusted.
    static QString untrustedFindingExplanation(const std::string& code);
    // One line under "Context observed".
    static QString observationExplanation(const std::string& code);
    // A stage code's name: stage lines, limitation lines and the current-stage detail.
    static QString stageName(const std::string& code);
    static QString stageStatusName(FlightCheck::StageStatus status);
    // The first part of a limitation line ("%@ was limited during %@.").
    static QString limitationName(const std::string& code);
    // A limitation's line: "<name> was limited during <stage>.", or "<name> was limited." when the
    // stage is the limitation's own subject (name resolution during DNS).
    static QString limitationLine(const std::string& code, const std::string& stage);
    static QString navigationKindName(const std::string& kind);
    static QString certificateName(const std::string& status);
    static QString downloadDispositionName(const std::string& disposition);

    // Why the visit reached nothing, in plain words, when the report and the address tell it: the
    // navigation never committed because the scanner refused its destination, and the address's
    // host is an IP address outside the public ranges (private, loopback, link-local, shared,
    // multicast, reserved or documentation). Nothing otherwise.
    static std::optional<QString> notVisitedExplanation(const FlightCheck::Report& report,
                                                        const std::string& address);
};

}  // namespace gw
