// The navigation row of one settings tab. Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "ui/kit/DynamicColor.h"
#include "ui/kit/SelectableRowView.h"

namespace gw {

class AttributedLabel;

// One tab of the navigation column: 32 high, the symbol 8 in, the title 12 after it. A selected
// row is tinted with the accent on a rounded accent wash.
class SettingsNavRow final : public SelectableRowView {
    Q_OBJECT
public:
    SettingsNavRow(const QString& tabID, const QString& title, const QString& symbol, QWidget* parent = nullptr);

    const QString& tabID() const { return tabID_; }
    std::function<void(const QString&)> onClick;
    std::function<void(const QString&, int)> onMove;
    bool isSelectedRow = false;

    void restyle();
    void activate() override;
    void move(int step) override;
    bool isSelected() const override { return isSelectedRow; }

    QString title() const;
    DynamicColor titleColor() const { return titleColor_; }
    bool titleIsSemibold() const { return semibold_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString tabID_;
    QString symbol_;
    AttributedLabel* titleLabel_;
    DynamicColor titleColor_;
    DynamicColor iconColor_;
    bool semibold_ = false;
};

}  // namespace gw
