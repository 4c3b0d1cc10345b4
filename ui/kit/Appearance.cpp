#include "ui/kit/Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <gio/gio.h>

namespace gw {

std::optional<AppearanceKind> appearanceKindNamed(std::string_view name) {
    if (name == "light") return AppearanceKind::light;
    if (name == "dark") return AppearanceKind::dark;
    if (name == "light-high-contrast") return AppearanceKind::lightHighContrast;
    if (name == "dark-high-contrast") return AppearanceKind::darkHighContrast;
    return std::nullopt;
}

const char* appearanceKindName(AppearanceKind kind) {
    switch (kind) {
    case AppearanceKind::dark: return "dark";
    case AppearanceKind::lightHighContrast: return "light-high-contrast";
    case AppearanceKind::darkHighContrast: return "dark-high-contrast";
    case AppearanceKind::light: break;
    }
    return "light";
}

namespace {

// A GSettings object for a schema that exists and has the key; never asks GIO for a missing schema
// (g_settings_new aborts on one).
GSettings* settingsWithKey(const char* schemaID, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaID, TRUE);
    if (!schema) return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return hasKey ? g_settings_new(schemaID) : nullptr;
}

// Watches the application's palette for the fallback that reads it.
class PaletteWatcher : public QObject {
public:
    explicit PaletteWatcher(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && onChange_) onChange_();
        return false;
    }

private:
    std::function<void()> onChange_;
};

class DesktopSource final : public Appearance::SystemSource {
public:
    DesktopSource()
        : interface_(settingsWithKey("org.gnome.desktop.interface", "color-scheme")),
          a11y_(settingsWithKey("org.gnome.desktop.a11y.interface", "high-contrast")) {}

    ~DesktopSource() override {
        for (GSettings* settings : {interface_, a11y_}) {
            if (!settings) continue;
            g_signal_handlers_disconnect_by_data(settings, this);
            g_object_unref(settings);
        }
        delete watcher_;
    }

    Appearance::SystemState read() override {
        Appearance::SystemState state;
        if (interface_) {
            gchar* scheme = g_settings_get_string(interface_, "color-scheme");
            state.dark = scheme && std::string_view(scheme) == "prefer-dark";
            g_free(scheme);
        } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            state.dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
        }
        if (a11y_) state.highContrast = g_settings_get_boolean(a11y_, "high-contrast");
        return state;
    }

    void watch(std::function<void()> onChange) override {
        onChange_ = std::move(onChange);
        for (GSettings* settings : {interface_, a11y_}) {
            if (settings) g_signal_connect(settings, "changed", G_CALLBACK(&DesktopSource::settingsChanged), this);
        }
        if (!interface_ && QCoreApplication::instance() && !watcher_) {
            watcher_ = new PaletteWatcher([this] {
                if (onChange_) onChange_();
            });
            QCoreApplication::instance()->installEventFilter(watcher_);
        }
    }

private:
    static void settingsChanged(GSettings*, gchar*, gpointer self) {
        auto* source = static_cast<DesktopSource*>(self);
        if (source->onChange_) source->onChange_();
    }

    GSettings* interface_;
    GSettings* a11y_;
    QPointer<PaletteWatcher> watcher_;
    std::function<void()> onChange_;
};

}  // namespace

std::unique_ptr<Appearance::SystemSource> Appearance::desktopSource() { return std::make_unique<DesktopSource>(); }

Appearance& Appearance::shared() {
    static Appearance* instance = new Appearance(desktopSource());
    return *instance;
}

Appearance::Appearance(std::unique_ptr<SystemSource> source, QObject* parent) : QObject(parent) {
    setSystemSource(std::move(source));
}

Appearance::~Appearance() = default;

AppearanceKind Appearance::resolve(Override mode, SystemState state) {
    const bool dark = mode == Override::dark || (mode == Override::system && state.dark);
    if (state.highContrast) return dark ? AppearanceKind::darkHighContrast : AppearanceKind::lightHighContrast;
    return dark ? AppearanceKind::dark : AppearanceKind::light;
}

void Appearance::setOverride(Override mode) {
    override_ = mode;
    update();
}

void Appearance::setSystemSource(std::unique_ptr<SystemSource> source) {
    source_ = std::move(source);
    if (source_) {
        QPointer<Appearance> self(this);
        source_->watch([self] {
            if (self) self->refresh();
        });
    }
    refresh();
}

void Appearance::refresh() {
    state_ = source_ ? source_->read() : SystemState{};
    update();
}

void Appearance::update() {
    const AppearanceKind next = resolve(override_, state_);
    if (next == current_) return;
    current_ = next;
    // Colours are resolved while painting, so a repaint of every widget is the whole change.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* widget : QApplication::allWidgets()) widget->update();
    }
    Q_EMIT changed(current_);
}

}  // namespace gw
