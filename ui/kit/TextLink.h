// A button that reads like a text link.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

namespace gw {

// A borderless button whose title reads like a link: the system font at 13 pixels in Theme::accent,
// left-aligned, truncated at the tail, sized to fit. Its accessible name is its title.
class TextLink final : public QAbstractButton {
    Q_OBJECT
public:
    explicit TextLink(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool focusRing_ = false;
};

}  // namespace gw
