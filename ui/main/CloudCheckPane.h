// The Cloud Check section: the user pastes a link and asks for a Cloud Check; the application (not
// the pane) reduces it to its public registrable domain, asks the service and records the check.
// The pane shows the answer (the domain's age and the service's notes), or why there is none, and
// lists the Cloud Checks recorded in the link history with a detail card for the selected one.
// While Cloud Check cannot be used a gate card replaces the input row.
//
// Only the latest submission's answer changes the pane: every submission and every "Cancel" starts
// a new generation, and an answer of an older one is dropped (the application still records it,
// so a late success shows up among the past checks). Every text from the service or the history is
// shown as plain text with hidden characters made visible. Main thread.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "online/cloudcheck/CloudCheck.h"
#include "stores/Activity.h"
#include "ui/kit/DynamicColor.h"
#include "ui/main/MainSectionPane.h"
#include "ui/main/ReflowRow.h"

class QAction;
class QHBoxLayout;
class QMenu;
class QVBoxLayout;
class QWidget;

namespace gw {

class AttributedLabel;
class CardSurface;
class CleanTextField;
class IconWell;
class PagedTableCard;
class PillButton;
class ProgressSpinner;
class SelectableText;

class CloudCheckPane final : public QWidget, public MainSectionPane {
    Q_OBJECT
public:
    static constexpr int tableHeight = 308;
    static constexpr double measure = 500;

    // What the gate card says instead of the input row, and whether it offers "Finish Setup".
    struct Gate {
        QString text;
        bool offersSetup = false;
        bool operator==(const Gate&) const = default;
    };

    explicit CloudCheckPane(QWidget* parent = nullptr);
    ~CloudCheckPane() override;

    // MainSectionPane.
    MainWindowHost* host() const override { return host_; }
    void setHost(MainWindowHost* host) override { host_ = host; }
    void refresh() override;
    bool focusSearch() override { return false; }

    // Set by the main window: shows one history entry in the Activity section.
    std::function<void(const QUuid&)> onRevealInActivity;

    // The present moment (tests and screenshots fix it).
    void setClock(std::function<QDateTime()> now);

    // Actions (the field's Return, buttons, menu items).
    void submit();
    void finishSetup();
    void checkForUpdates();
    void copySelectedLink();
    void showSelectedInActivity();
    // The row menu prepared for a right click on `row` (-1: below the rows).
    QMenu* prepareRowMenu(int row);

    // The link text a submission sends: trimmed, with "https://" in front unless it starts with a
    // scheme and "://". Empty when there is nothing to send.
    static QString submittedText(const QString& fieldText);

    // State and views (tests, screenshots).
    bool isRunning() const { return running_; }
    std::uint64_t flight() const { return flight_; }
    std::optional<Gate> gate() const { return gate_; }
    std::optional<QUuid> selectedID() const { return selectedID_; }
    const std::vector<Activity::Entry>& historyRows() const { return historyRows_; }
    const std::vector<Activity::Entry>& allHistoryRows() const { return allHistoryRows_; }
    CleanTextField* submitField() const { return submitField_; }
    PillButton* submitButton() const { return submitButton_; }
    ProgressSpinner* spinner() const { return spinner_; }
    AttributedLabel* statusLabel() const { return statusLabel_; }
    PillButton* updateButton() const { return updateButton_; }
    QWidget* statusRow() const { return statusRow_; }
    ReflowRow* submitRow() const { return submitRow_; }
    CardSurface* gateCard() const { return gateCard_; }
    AttributedLabel* gateMessage() const { return gateMessage_; }
    PillButton* gateSetupButton() const { return gateSetupButton_; }
    CardSurface* resultCard() const { return resultCard_; }
    // The texts the result card shows, top to bottom (heading, domain line, age, notes).
    const QStringList& resultTexts() const { return resultTexts_; }
    PagedTableCard* paged() const { return paged_; }
    CardSurface* detailCard() const { return detailCard_; }
    AttributedLabel* detailDomain() const { return detailDomain_; }
    SelectableText* detailURL() const { return detailURL_; }
    AttributedLabel* detailSummary() const { return detailSummary_; }
    AttributedLabel* detailWhen() const { return detailWhen_; }
    QMenu* rowMenu() const { return rowMenu_; }
    // The detail card is shown (not merely not hidden by a hidden ancestor).
    bool isDetailShown() const;

private:
    void build();
    QWidget* buildSubmitRow();
    QWidget* buildStatusRow();
    CardSurface* buildGateCard();
    CardSurface* buildDetailCard();
    void buildTable();
    QMenu* buildRowMenu();

    void finish(std::uint64_t generation, const CloudCheck::Answer& answer);
    std::optional<Gate> currentGate() const;
    void applyGate(const std::optional<Gate>& gate);
    void showStatus(const QString& text, bool isError, bool offerUpdate);
    void setInFlight(bool inFlight);
    void render(const CloudCheck::Result& result);
    QWidget* findingRow(const QString& symbol, const QString& text, DynamicColor color);

    void renderRows();
    QWidget* cellFor(int row, const QString& column) const;
    void selectionChanged();
    void showDetail(const Activity::Entry& entry);
    const Activity::Entry* selectedEntry() const;
    QDateTime now() const;

    MainWindowHost* host_ = nullptr;
    std::vector<Activity::Entry> historyRows_;
    bool running_ = false;
    std::uint64_t flight_ = 0;
    std::optional<QUuid> selectedID_;
    std::optional<Gate> gate_;
    std::function<QDateTime()> now_;

    CleanTextField* submitField_ = nullptr;
    PillButton* submitButton_ = nullptr;
    ProgressSpinner* spinner_ = nullptr;
    AttributedLabel* statusLabel_ = nullptr;
    PillButton* updateButton_ = nullptr;
    QWidget* statusRow_ = nullptr;
    ReflowRow* submitRow_ = nullptr;
    CardSurface* gateCard_ = nullptr;
    AttributedLabel* gateMessage_ = nullptr;
    PillButton* gateSetupButton_ = nullptr;
    CardSurface* resultCard_ = nullptr;
    QVBoxLayout* resultStack_ = nullptr;
    QWidget* resultContent_ = nullptr;
    QStringList resultTexts_;
    PagedTableCard* paged_ = nullptr;
    std::vector<Activity::Entry> allHistoryRows_;
    CardSurface* detailCard_ = nullptr;
    AttributedLabel* detailDomain_ = nullptr;
    QVBoxLayout* detailURLHolder_ = nullptr;
    SelectableText* detailURL_ = nullptr;
    AttributedLabel* detailSummary_ = nullptr;
    AttributedLabel* detailWhen_ = nullptr;
    QMenu* rowMenu_ = nullptr;
};

}  // namespace gw
