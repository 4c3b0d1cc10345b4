// An underlined link button whose title wraps.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include "ui/kit/AttributedText.h"

namespace gw {

// A borderless button whose title wraps over several lines and is underlined: the status card's
// fix ("Resume checking"). Its accessible name is its title.
class WrappingLinkButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit WrappingLinkButton(double maxWidth, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AttributedText styled() const;
    double maxWidth_;
};

}  // namespace gw
