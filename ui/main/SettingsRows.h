// The pieces the settings pane is built from: the on/off switch, one settings row (text on the
// left, control on the right, the managed note under the text), the navigation row of a tab, the
// card that groups rows, the entries of the browser drop-down, the language list and the pane's
// computed texts. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Interception.h"
#include "ui/kit/DynamicColor.h"
#include "ui/kit/SelectableRowView.h"

class QBoxLayout;
class QVBoxLayout;

namespace gw {

class AttributedLabel;
class CardSurface;

// A checkable switch: a 36 × 20 capsule with a knob, filled with Theme::accent while on.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    static constexpr double disabledOpacity = 0.38;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool focusRing_ = false;
};

// One settings row: the title (13 semibold), an optional subtitle (11.5, Theme::inkMute) and the
// note that shows why the control is disabled (11.5, Theme::inkSoft, hidden without a reason) on
// the left; the control at the trailing edge, centred vertically, at least 16 after the text. At
// least 40 high. A row too narrow to leave the texts a readable column beside the control puts the
// control under them instead, at the leading edge.
class ControlRow final : public QWidget {
    Q_OBJECT
public:
    ControlRow(const QString& title, const std::optional<QString>& subtitle, QWidget* control,
               QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    // When set, the control is disabled and the text is shown as the note.
    QString disabledReason;
    // A second condition for enabling the control, for conditions without a note of their own.
    bool isControlEnabled = true;
    // Enables the control exactly when there is no reason and isControlEnabled is set; shows the note.
    void applyEnablement();

    QWidget* control() const { return control_; }
    AttributedLabel* titleLabel() const { return titleLabel_; }
    AttributedLabel* subtitleLabel() const { return subtitleLabel_; }
    AttributedLabel* noteLabel() const { return noteLabel_; }
    // Whether the control takes input now.
    bool controlEnabled() const;
    // Whether the control sits under the texts: a row too narrow for both side by side.
    bool isStacked() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reflow(int width);

    QBoxLayout* layout_ = nullptr;
    QString title_;
    AttributedLabel* titleLabel_;
    AttributedLabel* subtitleLabel_ = nullptr;
    AttributedLabel* noteLabel_;
    QWidget* control_;
};

// One tab of the navigation column: 32 high, the symbol 8 in, the title 12 after it. A selected
// row is tinted with the accent on a rounded accent wash.
class SettingsNavRow final : public SelectableRowView {
    Q_OBJECT
public:
    SettingsNavRow(const QString& tabID, const QString& title, const QString& symbol, QWidget* parent = nullptr);

    const QString& tabID() const { return tabID_; }
    std::function<void(const QString&)> onClick;
    std::function<void(const QString&, int)> onMove;
    bool isSelectedRow = false;

    void restyle();
    void activate() override;
    void move(int step) override;
    bool isSelected() const override { return isSelectedRow; }

    QString title() const;
    DynamicColor titleColor() const { return titleColor_; }
    bool titleIsSemibold() const { return semibold_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString tabID_;
    QString symbol_;
    AttributedLabel* titleLabel_;
    DynamicColor titleColor_;
    DynamicColor iconColor_;
    bool semibold_ = false;
};

// A card of settings: a header (icon well, title, accessory) over a hairline when there is a title,
// then the rows with a hairline between each two.
CardSurface* settingsCard(const std::optional<QString>& title, const std::optional<QString>& symbol,
                          QWidget* accessory, const std::vector<QWidget*>& rows);
// A wrapping label for a settings card (compresses before the control next to it).
AttributedLabel* settingsLabel(const QString& text, double size, DynamicColor color,
                               QFont::Weight weight = QFont::Normal);

namespace BrowserPopupRows {
struct Item {
    QString title;
    std::optional<std::string> bundleID;  // none for "Choose…" and the placeholder
    bool isEnabled = true;
    bool operator==(const Item&) const = default;
};
// The placeholder when there are no browsers; else "Choose…" first when the selection is empty or
// not installed, then one item per desktop-file ID (the first copy wins).
std::vector<Item> items(const std::vector<Interception::Browser>& browsers,
                        const std::optional<std::string>& selection);
}  // namespace BrowserPopupRows

namespace SettingsLanguages {
// Whether a code has the shape of a BCP 47 language tag ("de", "pt-BR", "zh-Hant").
bool isLanguageTag(const std::string& code);
// The languages of the installed string tables (glintwatch_<code>.qm, "_" read as "-"), codes of
// another shape left out, unsorted.
std::vector<std::string> installed(const std::filesystem::path& translationsFolder);
// "Native (Local)" when both names are known and differ (case ignored), else the native name, else
// the local one, else the code.
QString displayName(const std::string& code);
}  // namespace SettingsLanguages

namespace SettingsCopy {
// "Version 1.2 (34)" when both are present and not empty.
std::optional<QString> versionLine(const std::optional<std::string>& shortVersion,
                                   const std::optional<std::string>& build);
// "Never checked yet", or the date (medium date, short time).
QString lastCheckedLine(const std::optional<std::chrono::system_clock::time_point>& date);
// The caption shown while no notification service is present; nothing while one is.
std::optional<QString> notificationDenialCaption(bool servicePresent);
}  // namespace SettingsCopy

}  // namespace gw
