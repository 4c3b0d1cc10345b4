// One settings row: its texts on the left, its control on the right, the managed note under the
// texts. Main thread only.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

#include "ui/kit/DynamicColor.h"

class QBoxLayout;

namespace gw {

class AttributedLabel;

// A wrapping label for a settings card (compresses before the control next to it).
AttributedLabel* settingsLabel(const QString& text, double size, DynamicColor color,
                               QFont::Weight weight = QFont::Normal);

// One settings row: the title (13 semibold), an optional subtitle (11.5, Theme::inkMute) and the
// note that shows why the control is disabled (11.5, Theme::inkSoft, hidden without a reason) on
// the left; the control at the trailing edge, centred vertically, at least 16 after the text. At
// least 40 high. A row too narrow to leave the texts a readable column beside the control puts the
// control under them instead, at the leading edge. A dropdown is 200 wide, up to 280 when its
// longest item needs it, and never wider than the row; higher when the text it shows wraps.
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

    // A dropdown's usual width; it grows to show its longest item in full, up to the widest: a
    // sentence-long item (no browser found) wraps over more lines rather than pushing the texts
    // aside.
    static constexpr int dropdownWidth = 200;
    static constexpr int dropdownWidestWidth = 280;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reflow(int width);
    // Names the control after the row for assistive technology.
    void nameControl(const QString& title);
    int wantedControlWidth() const;

    QBoxLayout* layout_ = nullptr;
    QString title_;
    AttributedLabel* titleLabel_;
    AttributedLabel* subtitleLabel_ = nullptr;
    AttributedLabel* noteLabel_;
    QWidget* control_;
};

}  // namespace gw
