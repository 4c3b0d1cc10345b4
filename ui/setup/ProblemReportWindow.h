// The problem-report window: a fixed-width titled window whose content is the report form in a
// scroll area. It fits its height to the form, growing or shrinking downwards from its top edge
// and never past the screen's visible area (the form then scrolls). Escape cancels; Return sends,
// except inside the description, where it starts a new line.
#pragma once

#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <optional>
#include <string>

#include "app/windows/ProblemReportWindowInterface.h"
#include "ui/setup/ProblemReportView.h"

namespace gw {

class ProblemReportWindowFrame;

class ProblemReportWindow final : public QObject, public ProblemReportWindowInterface {
    Q_OBJECT
public:
    static constexpr double width = 520;

    ProblemReportWindow(ProblemReportHost* host, const ProblemReport& reportSansLog,
                        const std::optional<ProblemReport>& reportWithLog, const std::optional<std::string>& prefill);
    ~ProblemReportWindow() override;

    // ProblemReportWindowInterface.
    void update(const ProblemReport& reportSansLog, const std::optional<ProblemReport>& reportWithLog) override;
    void show() override;

    // Sizes the form and the window for a content height.
    void fit(double height);

    QWidget* window() const;
    QScrollArea* scrollView() const { return scrollView_; }
    ProblemReportView* page() const { return page_; }

private:
    void windowWillClose();

    ProblemReportHost* host_;
    QPointer<ProblemReportWindowFrame> window_;
    QPointer<QScrollArea> scrollView_;
    QPointer<ProblemReportView> page_;
};

}  // namespace gw
