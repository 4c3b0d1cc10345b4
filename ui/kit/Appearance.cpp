#include "ui/kit/Appearance.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QWidget>

#include <gio/gio.h>

#include "ui/kit/Theme.h"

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

// Whether the application's palette is the theme's own (set below for a dark appearance), and the
// platform's lightness read before it was: the fallback that reads the palette must not read
// back the application's own choice.
bool paletteIsOurs = false;
bool platformPaletteDark = false;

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
            if (!paletteIsOurs) platformPaletteDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
            state.dark = platformPaletteDark;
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

namespace {

bool isDark(AppearanceKind kind) { return kind == AppearanceKind::dark || kind == AppearanceKind::darkHighContrast; }

// The palette of the toolkit's own parts (the menu bar and its menus, drop-down lists, file
// dialogs, tool tips) in a dark appearance, from the theme's colours.
QPalette darkPalette(AppearanceKind kind) {
    const auto c = [kind](DynamicColor color) { return color.resolved(kind); };
    QPalette palette;
    palette.setColor(QPalette::Window, c(Theme::groundRaised));
    palette.setColor(QPalette::WindowText, c(Theme::ink));
    palette.setColor(QPalette::Base, c(Theme::ground));
    palette.setColor(QPalette::AlternateBase, c(Theme::groundSunken));
    palette.setColor(QPalette::Text, c(Theme::ink));
    palette.setColor(QPalette::Button, c(Theme::groundRaised));
    palette.setColor(QPalette::ButtonText, c(Theme::ink));
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, c(Theme::groundRaised));
    palette.setColor(QPalette::ToolTipText, c(Theme::ink));
    palette.setColor(QPalette::PlaceholderText, c(Theme::inkMute));
    palette.setColor(QPalette::Highlight, c(Theme::accent));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, c(Theme::accent));
    palette.setColor(QPalette::LinkVisited, c(Theme::accent));
    const QColor raised = c(Theme::groundRaised);
    palette.setColor(QPalette::Light, raised.lighter(160));
    palette.setColor(QPalette::Midlight, raised.lighter(130));
    palette.setColor(QPalette::Mid, c(Theme::line));
    palette.setColor(QPalette::Dark, c(Theme::groundSunken));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, c(Theme::inkMute));
    return palette;
}

// The toolkit's own parts follow the appearance: the theme's dark palette, or the style's own
// light one.
void applyPalette(AppearanceKind kind) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (!paletteIsOurs) platformPaletteDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    paletteIsOurs = true;
    QApplication::setPalette(isDark(kind) ? darkPalette(kind) : QApplication::style()->standardPalette());
}

}  // namespace

void Appearance::update() {
    const AppearanceKind next = resolve(override_, state_);
    if (next == current_) return;
    const bool paletteChanges = isDark(next) || isDark(current_);
    current_ = next;
    if (paletteChanges) applyPalette(current_);
    // Colours are resolved while painting, so a repaint of every widget is the whole change.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* widget : QApplication::allWidgets()) widget->update();
    }
    Q_EMIT changed(current_);
}

}  // namespace gw
