#include "ui/kit/Decoration.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace gw {

namespace {

constexpr int unbounded = QWIDGETSIZE_MAX;

// One per owner: lets the owner paint itself, then paints the owner's decorations on top.
class DecorationPainter final : public QObject {
public:
    explicit DecorationPainter(QWidget* owner) : QObject(owner) { owner->installEventFilter(this); }

    static DecorationPainter* of(QWidget* owner, bool create) {
        for (QObject* child : owner->children()) {
            if (auto* painter = dynamic_cast<DecorationPainter*>(child)) return painter;
        }
        return create ? new DecorationPainter(owner) : nullptr;
    }

    void add(const Decoration* decoration) { decorations_.push_back(decoration); }
    void remove(const Decoration* decoration) { std::erase(decorations_, decoration); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || busy_ || decorations_.empty() || !watched->isWidgetType())
            return false;
        auto* owner = static_cast<QWidget*>(watched);
        // The owner's own painting first (this filter lets the re-sent event through), then the
        // decorations; child widgets are painted after this event, above both.
        busy_ = true;
        QCoreApplication::sendEvent(owner, event);
        busy_ = false;
        QPainter painter(owner);
        painter.setClipRegion(static_cast<QPaintEvent*>(event)->region());
        painter.setRenderHint(QPainter::Antialiasing);
        for (const Decoration* decoration : decorations_) {
            if (decoration->geometry().isEmpty()) continue;
            painter.save();
            decoration->paint(painter);
            painter.restore();
        }
        return true;
    }

private:
    std::vector<const Decoration*> decorations_;
    bool busy_ = false;
};

}  // namespace

Decoration::Decoration(QWidget* owner) : owner_(owner) {
    if (!owner) return;
    DecorationPainter* painter = DecorationPainter::of(owner, true);
    painter->add(this);
    painter_ = painter;
}

Decoration::~Decoration() {
    // The owner may be in its own destruction here (its layout deletes its items), so only the
    // painter's list is touched.
    if (painter_) static_cast<DecorationPainter*>(painter_.data())->remove(this);
}

QSize Decoration::minimumSize() const {
    return QSize(expanding_ & Qt::Horizontal ? 0 : size_.width(), expanding_ & Qt::Vertical ? 0 : size_.height());
}

QSize Decoration::maximumSize() const {
    return QSize(expanding_ & Qt::Horizontal ? unbounded : size_.width(),
                 expanding_ & Qt::Vertical ? unbounded : size_.height());
}

void Decoration::setGeometry(const QRect& rect) {
    // Keep the asked-for size in a fixed direction and centre it in the room the layout gives.
    QRect placed = rect;
    if (!(expanding_ & Qt::Horizontal) && rect.width() > size_.width()) {
        placed.setLeft(rect.left() + (rect.width() - size_.width()) / 2);
        placed.setWidth(size_.width());
    }
    if (!(expanding_ & Qt::Vertical) && rect.height() > size_.height()) {
        placed.setTop(rect.top() + (rect.height() - size_.height()) / 2);
        placed.setHeight(size_.height());
    }
    if (placed == geometry_) return;
    if (owner_) owner_->update(geometry_);
    geometry_ = placed;
    redisplay();
}

void Decoration::redisplay() const {
    if (owner_ && !geometry_.isEmpty()) owner_->update(geometry_);
}

void Decoration::setPreferredSize(QSize size, Qt::Orientations expanding) {
    size_ = size;
    expanding_ = expanding;
    invalidate();
    if (owner_ && owner_->layout()) owner_->layout()->invalidate();
}

}  // namespace gw
