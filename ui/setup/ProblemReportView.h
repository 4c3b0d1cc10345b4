// The problem-report form: a reply address, a description, a look at exactly what else is sent
// (the preview), whether the recent log goes along, a status line and Send and Cancel. It is laid
// out from the top at a fixed width and rebuilt whole when the preview or the log choice changes,
// keeping what was typed. It never talks to the network: Send hands the report to the host.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

#include "app/reports/ProblemReport.h"
#include "app/windows/ProblemReportWindowInterface.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/PillButton.h"

namespace gw {

class ProblemReportView final : public QWidget {
    Q_OBJECT
public:
    enum class RebuildFocus { disclosure, includeLog };

    static constexpr double formWidth = 520;
    static constexpr double descriptionBoxHeight = 110;
    static constexpr double previewBoxHeight = 168;

    ProblemReportView(ProblemReportHost* host, ProblemReport reportSansLog, std::optional<ProblemReport> reportWithLog,
                      QWidget* parent = nullptr);

    // Closes the window (set by the window).
    std::function<void()> done;
    // Called after a rebuild with the new content height (set by the window).
    std::function<void(double)> onResize;

    // Lays out the whole form from scratch with the given address.
    void build(const QString& email);
    // Focuses the address field when it is empty, else the description.
    void focusInitialField();
    // Fresh reports (ignored while sending); the preview, when open, shows the chosen one.
    void update(const ProblemReport& reportSansLog, const std::optional<ProblemReport>& reportWithLog);
    void rebuildPreservingInput(RebuildFocus focus);
    // The status line shows the message, and a screen reader speaks it.
    void showError(const QString& message);

    // The controls' actions.
    void toggleDisclosure();
    void toggleIncludeLog(bool on);
    void dismiss();
    void submit();
    // Escape: closes the form at once when nothing was typed; otherwise asks first, so that a
    // stray key loses nothing (Cancel closes without asking).
    void escape();
    // The description the form was opened with (it counts as nothing typed).
    void setPrefill(const QString& prefill);
    // Whether closing now would lose something the user typed.
    bool hasTypedText() const;
    // The question Escape asks when something was typed; its first button discards.
    static Alert discardQuestion();

    // The form's own checks before a send: the message for the field at fault, or nothing.
    enum class Field { email, description };
    static std::optional<std::pair<Field, QString>> refusal(const QString& email, const QString& description);

    // The contents note for a report without or with the log.
    static QString contentsNote(bool includeLog);

    // State and views (tests and screenshots).
    const ProblemReport& report() const { return report_; }
    bool includeLog() const { return includeLog_; }
    bool disclosed() const { return disclosed_; }
    bool sending() const { return sending_; }
    double contentHeight() const { return contentHeight_; }
    CleanTextField* emailField() const { return emailField_; }
    QPlainTextEdit* descriptionView() const { return descriptionView_; }
    QPlainTextEdit* previewView() const { return previewView_; }
    AttributedLabel* statusLabel() const { return statusLabel_; }
    PillButton* sendButton() const { return sendButton_; }
    PillButton* cancelButton() const { return cancelButton_; }
    // Shown at the top when the build names no server: the reason and Copy Diagnostics.
    AttributedLabel* noServerNote() const { return noServerNote_; }
    PillButton* copyDiagnosticsButton() const { return copyDiagnosticsButton_; }
    QAbstractButton* disclosureButton() const { return disclosureButton_; }
    QCheckBox* includeLogButton() const { return includeLogButton_; }
    QString statusText() const;

private:
    double caption(const QString& text, double y);
    QPlainTextEdit* scrollBox(double y, double height, bool editable);
    void recomputeReport();
    void setSending(bool sending);
    void finishSend(const std::optional<std::string>& message);
    void restyle();

    ProblemReportHost* host_;
    ProblemReport report_;
    ProblemReport reportSansLog_;
    std::optional<ProblemReport> reportWithLog_;
    bool includeLog_ = false;
    bool sending_ = false;
    bool canSend_ = true;  // the host names a server
    bool disclosed_ = false;
    double contentHeight_ = 0;

    QPointer<AttributedLabel> noServerNote_;
    QPointer<PillButton> copyDiagnosticsButton_;
    QPointer<QPlainTextEdit> previewView_;
    QPointer<CleanTextField> emailField_;
    QPointer<QPlainTextEdit> descriptionView_;
    QPointer<AttributedLabel> statusLabel_;
    QPointer<PillButton> sendButton_;
    QPointer<PillButton> cancelButton_;
    QPointer<QAbstractButton> disclosureButton_;
    QPointer<QCheckBox> includeLogButton_;
    QString status_;
    QString prefill_;
    bool askingToDiscard_ = false;
};

}  // namespace gw
