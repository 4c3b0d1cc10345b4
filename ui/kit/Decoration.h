// Decorations: icon wells, hairlines and the like take a place in a layout like a widget but are no
// widgets, so they never show up to assistive technology. Their owner — the widget whose layout
// (or a layout nested in it) holds them — paints them right after its own painting and before its
// child widgets. Colours are resolved while painting, so an appearance change needs only a repaint.
#pragma once

#include <QLayoutItem>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QPainter;

namespace gw {

class Decoration : public QLayoutItem {
public:
    // `owner` must be the widget the holding layout belongs to.
    explicit Decoration(QWidget* owner);
    ~Decoration() override;
    Decoration(const Decoration&) = delete;
    Decoration& operator=(const Decoration&) = delete;

    QWidget* owner() const { return owner_; }

    // QLayoutItem.
    QSize sizeHint() const override { return size_; }
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override { return expanding_; }
    bool isEmpty() const override { return false; }
    void setGeometry(const QRect& rect) override;
    QRect geometry() const override { return geometry_; }

    // Paints the decoration in its geometry, in owner coordinates.
    virtual void paint(QPainter& painter) const = 0;

    // Repaints the decoration's area of the owner.
    void redisplay() const;

protected:
    // The size the decoration asks for; an expanding direction takes any length.
    void setPreferredSize(QSize size, Qt::Orientations expanding = {});

private:
    QPointer<QWidget> owner_;
    QPointer<QObject> painter_;
    QSize size_;
    Qt::Orientations expanding_;
    QRect geometry_;
};

}  // namespace gw
