// The headings of the main window's panes: a large bold title (the element the main window moves
// screen-reader focus to, found by its object name) and an optional subtitle.
#pragma once

#include <QString>
#include <QVBoxLayout>

#include <optional>

#include "ui/kit/AttributedLabel.h"

namespace gw::PaneHeader {

// The object name of every pane title.
inline constexpr const char* navigationTargetName = "GlintwatchMainWindowNavigationTarget";

// 30 pixels bold, Theme::ink, letter spacing −1.05, wrapping at words at most 560 wide, centred or
// natural; a static text named by its text.
AttributedLabel* title(const QString& text, bool centered);

// A column (spacing 6): the title, then the subtitle (13 pixels, Theme::inkSoft, wrapping at most
// 500 wide) when there is one. The caller places the layout.
QVBoxLayout* header(const QString& title, const std::optional<QString>& subtitle);

}  // namespace gw::PaneHeader
