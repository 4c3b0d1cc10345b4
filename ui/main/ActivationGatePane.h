// The activation gate: while Glintwatch is not the default browser, the main window shows this
// one view in place of every section's pane but About. It explains what the default-browser role
// means here, shows how a clicked link travels, reassures that the user's browser does not change,
// and offers "Switch Glintwatch on" (the default-browser guide) and a quiet link to uninstall.
// Main thread.
#pragma once

#include <QWidget>

#include "ui/kit/DynamicColor.h"
#include "ui/main/MainSectionPane.h"

class QScrollArea;
class QVBoxLayout;

namespace gw {

class AttributedLabel;
class CardSurface;
class PillButton;
class StateDotView;
class TextLink;

class ActivationGatePane final : public QWidget {
    Q_OBJECT
public:
    explicit ActivationGatePane(QWidget* parent = nullptr);

    MainWindowHost* host() const { return host_; }
    void setHost(MainWindowHost* host) { host_ = host; }

    // Re-reads the host: the status line and the primary button.
    void refresh();

    // Actions.
    void activate();
    void uninstall();

    // State and views, for the window and tests.
    bool isWideLayout() const { return isWideLayout_; }
    // The role was held and another app took it: the explanation says so.
    bool showsLostRole() const { return lostRole_; }
    // Glintwatch is being uninstalled and handed the role back: the explanation says so.
    bool showsUninstalling() const { return uninstalling_; }
    AttributedLabel* titleLabel() const { return title_; }
    int explainerBuilds() const { return explainerBuilds_; }
    PillButton* primaryButton() const { return primaryButton_; }
    TextLink* uninstallLink() const { return uninstallLink_; }
    AttributedLabel* statusLabel() const { return statusLabel_; }
    StateDotView* statusDot() const { return statusDot_; }
    CardSurface* flowCard() const { return flowCard_; }
    QWidget* infoCardRow() const { return infoCards_; }

    static constexpr double stepChipDiameter = 44;
    static constexpr double infoChipDiameter = 30;
    static constexpr double connectorWidth = 16;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void buildExplainer();
    CardSurface* makeFlowCard();
    QWidget* step(const QString& symbol, DynamicColor tint, const QString& title, const QString& body);
    QWidget* infoCard(const QString& symbol, DynamicColor tint, const QString& heading, DynamicColor headingColor,
                      const QString& body, double width);

    MainWindowHost* host_ = nullptr;
    StateDotView* statusDot_ = nullptr;
    AttributedLabel* statusLabel_ = nullptr;
    PillButton* primaryButton_ = nullptr;
    QWidget* primaryCaption_ = nullptr;  // what the primary button does
    bool isWideLayout_ = false;
    bool lostRole_ = false;
    bool uninstalling_ = false;
    AttributedLabel* title_ = nullptr;
    QWidget* explainerView_ = nullptr;
    QVBoxLayout* explainer_ = nullptr;
    CardSurface* flowCard_ = nullptr;
    QWidget* infoCards_ = nullptr;
    TextLink* uninstallLink_ = nullptr;
    int explainerBuilds_ = 0;
};

// Draws the arrow between two steps of the flow card: 16 wide, 44 high, pointing in the reading
// direction.
class ConnectorView final : public QWidget {
    Q_OBJECT
public:
    explicit ConnectorView(QWidget* parent = nullptr);
    // The arrow's tip (for tests): its x and whether it points right.
    double tipX() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace gw
