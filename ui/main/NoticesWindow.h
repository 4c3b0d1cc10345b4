// The third-party notices, shown in a window of Glintwatch's own: About's "View Notices" does not
// depend on the desktop having a program for text files. A file that cannot be read is said so,
// with where it is. The text is shown as it is, as plain text. Main thread only.
#pragma once

#include <QWidget>

#include <cstdint>
#include <filesystem>

class QLabel;
class QPlainTextEdit;

namespace gw {

class NoticesWindow final : public QWidget {
    Q_OBJECT
public:
    // Reads the file now; the window is made hidden.
    explicit NoticesWindow(const std::filesystem::path& file, QWidget* parent = nullptr);

    // The largest file shown; a larger one is refused as unreadable.
    static constexpr std::int64_t maximumBytes = 4 << 20;

    // Shows the window (centred the first time) and brings it to the front.
    void present();

    // Views (tests): the text, or the note when the file could not be read.
    QPlainTextEdit* textView() const { return textView_; }
    QLabel* failureNote() const { return failureNote_; }

private:
    void restyle();

    QPlainTextEdit* textView_ = nullptr;
    QLabel* failureNote_ = nullptr;
    bool placed_ = false;
};

}  // namespace gw
