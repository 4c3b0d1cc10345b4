// The appearance the interface is drawn in: light or dark, each with a high-contrast variant.
// "Follow the system" reads the desktop's colour scheme (GSettings org.gnome.desktop.interface
// color-scheme when that schema and key exist, else the lightness of the platform palette) and its
// high-contrast switch (org.gnome.desktop.a11y.interface high-contrast). The application may force
// light or dark. Colours are resolved at paint time from current(); a change repaints every widget
// and emits changed(). Main thread only.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace gw {

enum class AppearanceKind { light, dark, lightHighContrast, darkHighContrast };

// "light", "dark", "light-high-contrast", "dark-high-contrast".
std::optional<AppearanceKind> appearanceKindNamed(std::string_view name);
const char* appearanceKindName(AppearanceKind kind);

class Appearance : public QObject {
    Q_OBJECT
public:
    // The application's choice.
    enum class Override { system, light, dark };

    // What the desktop currently asks for.
    struct SystemState {
        bool dark = false;
        bool highContrast = false;
        bool operator==(const SystemState&) const = default;
    };

    // Where the desktop's state comes from; tests inject their own.
    class SystemSource {
    public:
        virtual ~SystemSource() = default;
        virtual SystemState read() = 0;
        // Calls onChange (on the main thread) whenever the desktop's setting may have changed.
        virtual void watch(std::function<void()> onChange) = 0;
    };

    // The desktop source: GSettings where its schemas exist, else the platform palette.
    static std::unique_ptr<SystemSource> desktopSource();

    // The process-wide instance, made with the desktop source on first use.
    static Appearance& shared();

    explicit Appearance(std::unique_ptr<SystemSource> source, QObject* parent = nullptr);
    ~Appearance() override;

    AppearanceKind current() const { return current_; }
    Override overrideMode() const { return override_; }

    // Forces light or dark, or follows the system again.
    void setOverride(Override mode);
    // Replaces the source (tests) and re-reads it.
    void setSystemSource(std::unique_ptr<SystemSource> source);
    // Re-reads the desktop's state.
    void refresh();

    // The kind for an override and a desktop state.
    static AppearanceKind resolve(Override mode, SystemState state);

Q_SIGNALS:
    void changed(gw::AppearanceKind kind);

private:
    void update();

    std::unique_ptr<SystemSource> source_;
    SystemState state_;
    Override override_ = Override::system;
    AppearanceKind current_ = AppearanceKind::light;
};

}  // namespace gw
