#include "ui/kit/Announce.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>

namespace gw {

namespace {

constexpr const char* regionName = "gw-announcement";

class AccessibleAlertSink final : public Announcer::Sink {
public:
    void announce(const QString& text, QWidget* window, int priority) override {
        QWidget* top = window->window();
        // One hidden label per window carries the text; raising an alert on it makes the screen
        // reader speak its name. Priority has no equivalent in the accessibility bus.
        (void)priority;
        auto* region = top->findChild<QLabel*>(QLatin1String(regionName), Qt::FindDirectChildrenOnly);
        if (!region) {
            region = new QLabel(top);
            region->setObjectName(QLatin1String(regionName));
            region->setTextFormat(Qt::PlainText);
            region->setGeometry(0, 0, 1, 1);
            QPalette invisible = region->palette();
            invisible.setColor(QPalette::WindowText, Qt::transparent);
            region->setPalette(invisible);
            region->setAttribute(Qt::WA_TransparentForMouseEvents);
            region->lower();
            region->show();
        }
        region->setText(text);
        region->setAccessibleName(text);
        if (QAccessible::isActive()) {
            QAccessibleEvent nameChanged(region, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&nameChanged);
            QAccessibleEvent alert(region, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        }
    }
};

}  // namespace

std::unique_ptr<Announcer::Sink> Announcer::accessibleAlertSink() { return std::make_unique<AccessibleAlertSink>(); }

Announcer& Announcer::shared() {
    static Announcer instance(accessibleAlertSink());
    return instance;
}

Announcer::Announcer(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}

void Announcer::setSink(std::unique_ptr<Sink> sink) { sink_ = std::move(sink); }

void Announcer::post(const QString& text, QWidget* window, bool isError) {
    if (!window || text.isEmpty() || !sink_) return;
    QWidget* top = window->window();
    if (!top->isVisible() || top->isMinimized()) return;
    sink_->announce(text, top, isError ? highPriority : mediumPriority);
}

namespace Announce {

void post(const QString& text, QWidget* window, bool isError) { Announcer::shared().post(text, window, isError); }

}  // namespace Announce

}  // namespace gw
