// The sidebar's row for one section of the main window. Built in code, main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "app/windows/MainSection.h"
#include "ui/kit/DynamicColor.h"
#include "ui/kit/SelectableRowView.h"

namespace gw {

class AttributedLabel;

// One section of the sidebar: 36 high, the section's symbol 14 from the leading edge, the title
// 12 after it. Selected rows are tinted with the accent; a dimmed row (Glintwatch is not the
// default browser) is drawn in Theme::inkMute but still reacts to clicks and keys.
class SidebarRow final : public SelectableRowView {
    Q_OBJECT
public:
    explicit SidebarRow(MainSection section, QWidget* parent = nullptr);

    MainSection section() const { return section_; }
    std::function<void(MainSection)> onClick;
    std::function<void(MainSection, int)> onMove;

    bool isSelectedRow = false;
    bool isActivationDimmed = false;

    // Re-applies colours, symbol and fonts from the two flags (the owner sets them, then calls it).
    void restyle();

    void activate() override;
    void move(int step) override;
    bool isSelected() const override { return isSelectedRow; }

    // What restyle() chose (tests read these).
    DynamicColor titleColor() const { return titleColor_; }
    DynamicColor iconColor() const { return iconColor_; }
    bool titleIsSemibold() const { return semibold_; }
    QString title() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    MainSection section_;
    AttributedLabel* titleLabel_;
    DynamicColor titleColor_;
    DynamicColor iconColor_;
    bool semibold_ = false;
};

}  // namespace gw
