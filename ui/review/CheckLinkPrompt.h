// The small window in which the user pastes one web link by hand, for one of two purposes chosen
// when it is made: `localCheck` runs the link through the same local check a clicked link gets;
// `flightCheck` hands the exact link to the Flight Check flow. The prompt only trims, parses and
// reports: a link that parses as a WebURL closes the window (onClose) and is then handed to
// onSubmit; anything else shows a message under the field and keeps the window open.
//
// The owner may release the prompt from inside onClose: the prompt copies what it still needs
// before it closes, touches nothing of itself afterwards, and its window is deleted on a later turn
// of the event loop.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "app/windows/CheckLinkPromptInterface.h"
#include "engine/WebURL.h"

namespace gw {

class AttributedLabel;
class CheckLinkPromptWindow;
class CleanTextField;
class PillButton;

class CheckLinkPrompt final : public QObject, public CheckLinkPromptInterface {
    Q_OBJECT
public:
    using Purpose = CheckLinkPromptInterface::Purpose;

    static constexpr double width = 480;
    static constexpr double contentWidth = 424;

    // Builds the window and its content at once; the window is not shown.
    CheckLinkPrompt(Purpose purpose, std::function<void(const WebURL&)> onSubmit, std::function<void()> onClose);
    CheckLinkPrompt(Purpose purpose, Callbacks callbacks);
    ~CheckLinkPrompt() override;

    CheckLinkPrompt(const CheckLinkPrompt&) = delete;
    CheckLinkPrompt& operator=(const CheckLinkPrompt&) = delete;

    // Centres the window when it is not on screen yet (a shown prompt keeps its place and its text),
    // raises and activates it and focuses the link field.
    void show() override;
    // The Check button, Return and Enter: trims, parses, then closes and hands the link on, or shows
    // why the text was refused.
    void submit();
    // Escape (wherever the focus is) and the close button end here as well.
    void close();

    Purpose purpose() const { return purpose_; }
    QWidget* window() const;
    CleanTextField* field() const { return field_; }
    PillButton* checkButton() const { return checkButton_; }
    AttributedLabel* problemLabel() const { return problemLabel_; }
    AttributedLabel* heading() const { return heading_; }
    AttributedLabel* explanation() const { return explanation_; }

    // The texts of each purpose.
    static QString windowTitle(Purpose purpose);
    static QString headingText(Purpose purpose);
    static QString explanationText(Purpose purpose);
    static QString buttonTitle(Purpose purpose);
    // The message for a refused text (already trimmed).
    static QString refusalMessage(const QString& trimmed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    // Lays the content out top to bottom and sizes the window to it.
    void layoutContent();
    void windowWillClose();

    Purpose purpose_;
    std::function<void(const WebURL&)> onSubmit_;
    std::function<void()> onClose_;
    CheckLinkPromptWindow* window_ = nullptr;  // owned; deleted on a later turn once released
    AttributedLabel* heading_ = nullptr;
    AttributedLabel* explanation_ = nullptr;
    CleanTextField* field_ = nullptr;
    AttributedLabel* problemLabel_ = nullptr;
    PillButton* checkButton_ = nullptr;
};

}  // namespace gw
