// The two-line cell of a link in the pane tables: the verdict symbol in a 26-square well at the
// leading edge, the domain in semibold on the first line (cut at its end) and the full link on the
// second (cut in its middle). The cell's tool tip is the full link. Every text is shown as plain
// text with hidden characters made visible.
#pragma once

#include <QString>
#include <QWidget>

#include "ui/kit/DynamicColor.h"

namespace gw {

class ElidingLabel;
class IconWell;

class LinkCellView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* reuseID = "link-cell";

    explicit LinkCellView(QWidget* parent = nullptr);
    ~LinkCellView() override;

    // The texts as stored; the cell shows them through OutsideText.
    void setDomain(const QString& domain);
    void setLink(const QString& link);
    void setVerdict(const QString& symbol, DynamicColor tint);

    IconWell* chip() const { return chip_; }
    ElidingLabel* domainLabel() const { return domainLabel_; }
    ElidingLabel* urlLabel() const { return urlLabel_; }
    // The full link the tool tip shows (plain text).
    QString toolTipText() const { return toolTipText_; }

protected:
    bool event(QEvent* event) override;

private:
    IconWell* chip_;
    ElidingLabel* domainLabel_;
    ElidingLabel* urlLabel_;
    QString toolTipText_;
};

}  // namespace gw
