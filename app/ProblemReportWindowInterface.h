// The problem-report window as the application controller keeps it: it exists while it is open,
// and the application stays regular while it exists.
#pragma once

namespace gw {

class ProblemReportWindowInterface {
public:
    virtual ~ProblemReportWindowInterface() = default;
};

}  // namespace gw
