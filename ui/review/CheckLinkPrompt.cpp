#include "ui/review/CheckLinkPrompt.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cmath>
#include <optional>

#include "stores/Localization.h"
#include "ui/kit/AccessibleWindow.h"
#include "ui/kit/Announce.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowPlacement.h"

namespace gw {

// The prompt's window: titled and closable only, painted in the theme's ground colour. Escape asks
// onCancel, Return and Enter ask onReturn (the Check button's key), and a close of the shown window
// tells onClose before it hides. Each callback is copied before it runs, so the owner of the prompt
// may clear them from inside.
class CheckLinkPromptWindow final : public QWidget {
public:
    CheckLinkPromptWindow()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    std::function<void()> onCancel;
    std::function<void()> onReturn;
    std::function<void()> onClose;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::ground.color());
    }

    void keyPressEvent(QKeyEvent* event) override {
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
            event->accept();
            run(onCancel);
            return;
        }
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            event->accept();
            run(onReturn);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        // Only closing a window that is on screen counts as a close.
        if (isVisible()) run(onClose);
        QWidget::closeEvent(event);
    }

private:
    static void run(const std::function<void()>& callback) {
        const std::function<void()> copy = callback;
        if (copy) copy();
    }
};

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CheckLinkPrompt::CheckLinkPrompt(Purpose purpose, std::function<void(const WebURL&)> onSubmit,
                                 std::function<void()> onClose)
    : purpose_(purpose), onSubmit_(std::move(onSubmit)), onClose_(std::move(onClose)) {
    build();
}

CheckLinkPrompt::CheckLinkPrompt(Purpose purpose, Callbacks callbacks)
    : CheckLinkPrompt(purpose, std::move(callbacks.onSubmit), std::move(callbacks.onClose)) {}

CheckLinkPrompt::~CheckLinkPrompt() {
    field_->removeEventFilter(this);
    // The window may be in the middle of closing (the owner releases the prompt from onClose): it
    // goes on a later turn, and nothing it does from here reaches this prompt.
    window_->onCancel = nullptr;
    window_->onReturn = nullptr;
    window_->onClose = nullptr;
    window_->hide();
    window_->deleteLater();
}

QWidget* CheckLinkPrompt::window() const { return window_; }

QString CheckLinkPrompt::windowTitle(Purpose purpose) {
    return q(purpose == Purpose::localCheck ? T("Check a Link") : T("Flight Check a Link"));
}

QString CheckLinkPrompt::headingText(Purpose purpose) {
    return q(purpose == Purpose::localCheck ? T("Check a link") : T("Flight Check a link"));
}

QString CheckLinkPrompt::explanationText(Purpose purpose) {
    if (purpose == Purpose::localCheck) {
        return q(T("Paste a link to run it through the same check a clicked link gets. The check happens on this "
                   "computer \u2014 nothing is sent anywhere."));
    }
    return q(T("Paste a link to request the deepest isolated inspection. Glintwatch first checks URL-free "
               "availability, then shows the exact address and complete disclosure. Nothing is sent for inspection "
               "until you confirm."));
}

QString CheckLinkPrompt::buttonTitle(Purpose purpose) {
    return q(purpose == Purpose::localCheck ? T("Check") : T("Continue\u2026"));
}

QString CheckLinkPrompt::refusalMessage(const QString& trimmed) {
    if (trimmed.isEmpty()) return q(T("Paste a link first \u2014 a full address starting with http:// or https://."));
    return q(T("That doesn\u2019t look like a web link. Check it\u2019s a full address starting with http:// or "
               "https://."));
}

void CheckLinkPrompt::build() {
    window_ = new CheckLinkPromptWindow();
    AccessibleWindow::apply(window_);
    window_->setWindowTitle(windowTitle(purpose_));
    window_->resize(int(width), 220);
    QPointer<CheckLinkPrompt> weak(this);
    window_->onCancel = [weak] {
        if (weak) weak->close();
    };
    window_->onReturn = [weak] {
        if (weak) weak->submit();
    };
    window_->onClose = [weak] {
        if (weak) weak->windowWillClose();
    };

    heading_ = new AttributedLabel(Theme::tightTitle(headingText(purpose_), 21), window_);
    heading_->setMaxLines(1);

    AttributedText explanation(explanationText(purpose_), Fonts::system(13), Theme::inkSoft);
    explanation.setLineBreak(AttributedText::LineBreak::wordWrap);
    explanation_ = new AttributedLabel(explanation, window_);
    explanation_->setPreferredMaxWidth(contentWidth);
    explanation_->setAccessibleName(explanation.plainText());

    field_ = new CleanTextField(window_);
    field_->setPlaceholderText(QStringLiteral("https://\u2026"));
    field_->setAccessibleName(q(T("Link to check")));
    field_->installEventFilter(this);

    problemLabel_ = new AttributedLabel(window_);
    problemLabel_->setPreferredMaxWidth(contentWidth);
    problemLabel_->hide();

    checkButton_ = new PillButton(buttonTitle(purpose_), PillButton::Style::primary, 32, window_);
    checkButton_->setFocusPolicy(Qt::StrongFocus);
    connect(checkButton_, &QAbstractButton::clicked, this, [this] { submit(); });

    QWidget::setTabOrder(field_, checkButton_);
    layoutContent();
}

void CheckLinkPrompt::layoutContent() {
    const double left = 28;
    double y = 28;
    const auto place = [&](QWidget* view, double w, double h) {
        view->setGeometry(QRectF(left, y, w, h).toRect());
        y += h + 12;
    };
    place(heading_, contentWidth, std::ceil(TextBlock::height(heading_->text(), contentWidth, 1)) + 2);
    place(explanation_, contentWidth, std::ceil(TextBlock::height(explanation_->text(), contentWidth, 0)) + 2);
    place(field_, contentWidth, CleanTextField::defaultHeight);
    if (!problemLabel_->isHidden()) {
        place(problemLabel_, contentWidth, std::ceil(TextBlock::height(problemLabel_->text(), contentWidth, 0)) + 2);
    }
    const QSize button = checkButton_->sizeHint();
    checkButton_->setGeometry(QRectF(left, y, button.width(), 32).toRect());
    const double height = y + 32 + 22;
    window_->setFixedSize(int(width), int(std::ceil(height)));
}

void CheckLinkPrompt::show() {
    if (!window_->isVisible()) WindowPlacement::centerOnScreen(window_);
    window_->show();
    window_->raise();
    window_->activateWindow();
    field_->setFocus(Qt::OtherFocusReason);
}

void CheckLinkPrompt::submit() {
    const QString trimmed = field_->text().trimmed();
    const std::optional<WebURL> link = WebURL::parse(trimmed.toStdString());
    if (link) {
        // The owner learns of the close first and may release this prompt there: keep what is
        // still needed in locals and touch nothing of the prompt afterwards.
        const std::function<void(const WebURL&)> onSubmit = onSubmit_;
        const WebURL accepted = *link;
        close();
        if (onSubmit) onSubmit(accepted);
        return;
    }
    const QString message = refusalMessage(trimmed);
    AttributedText styled(message, Fonts::system(11), Theme::danger);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    problemLabel_->setText(styled);
    problemLabel_->setAccessibleName(message);
    problemLabel_->show();
    layoutContent();
    Announce::post(message, window_, true);
    field_->setFocus(Qt::OtherFocusReason);
}

void CheckLinkPrompt::close() { window_->close(); }

void CheckLinkPrompt::windowWillClose() {
    const std::function<void()> onClose = onClose_;
    if (onClose) onClose();
}

bool CheckLinkPrompt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            submit();  // may release this prompt: nothing of it is touched below
            return true;
        }
        if (modifiers == Qt::NoModifier && key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace gw
