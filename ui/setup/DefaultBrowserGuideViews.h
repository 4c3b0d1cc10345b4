// The pieces of the default-browser guide: its window (whose cancel operation is a callback), a
// drawn imitation of the web-browser row of the desktop's default-applications settings, the
// numbered discs of its steps and the small spinner of its waiting line. Colours are resolved
// while painting, so an appearance change needs only a repaint.
#pragma once

#include <QWidget>

#include <functional>

class QTimer;

namespace gw {

// The guide's window: Escape runs onCancel when no button takes that key.
class DefaultBrowserGuidePanel : public QWidget {
    Q_OBJECT
public:
    explicit DefaultBrowserGuidePanel(QWidget* parent = nullptr);

    std::function<void()> onCancel;
    // What Escape does: onCancel.
    void cancelOperation();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The row to find, drawn: a sunken card with the "Default Applications" heading, a faint line of
// the other defaults, and the highlighted "Web browser" row whose menu shows Glintwatch. One
// image to assistive technology; its parts are not read separately.
class SettingsMockView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsMockView(double width, QWidget* parent = nullptr);

    // The three drawn layers, in the view's coordinates.
    QRectF cardRect() const;
    QRectF rowRect() const;
    QRectF menuRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double headingHeight() const;
    double detailHeight() const;

    double width_;
};

// A step's number on a disc: Theme::accent at 15 % with the number in bold accent. Hidden from
// assistive technology (the step's text is read).
class NumberDisc : public QWidget {
    Q_OBJECT
public:
    explicit NumberDisc(int number, QWidget* parent = nullptr);
    int number() const { return number_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
};

// A small indeterminate spinner: twelve spokes, the bright one turning while it animates.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
    int phase_ = 0;
};

}  // namespace gw
