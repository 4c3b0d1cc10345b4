/*
 * Turns a TablePage into the pager's texts and button states, and turns button clicks into page
 * requests. showPage is the single path for updates: it stores the page, then recomputes each
 * label and button from it. A click changes nothing here; it passes the wanted index to onPage,
 * and the bar moves on when its owner calls showPage with the new page.
 */
#include "ui/main/TablePagerBar.h"

#include <QVBoxLayout>

#include <algorithm>

#include "stores/Localization.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/FormRow.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"

namespace gw {

namespace {

AttributedText oneLine(const QString& value, double size, DynamicColor color, QFont::Weight weight = QFont::Normal) {
    AttributedText styled(value, Fonts::system(size, weight), color);
    styled.setLineBreak(AttributedText::LineBreak::truncateTail);
    return styled;
}

}  // namespace

TablePagerBar::TablePagerBar(QWidget* parent) : QWidget(parent) {
    summary_ = lineLabel({}, 11.5, Theme::inkMute);
    position_ = lineLabel({}, 11.5, Theme::inkSoft, QFont::Medium);
    previous_ = new PillButton(text("Previous"), PillButton::Style::quiet, 32);
    next_ = new PillButton(text("Next"), PillButton::Style::quiet, 32);
    previous_->setAccessibleName(text("Show the previous page"));
    next_->setAccessibleName(text("Show the next page"));
    connect(previous_, &QAbstractButton::clicked, this, [this] { goPrevious(); });
    connect(next_, &QAbstractButton::clicked, this, [this] { goNext(); });

    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new FormRow({summary_, spacer, previous_, position_, next_}, 36, 8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);
    // The default page has no rows, so a new bar starts hidden until its owner shows a page with
    // rows.
    showPage(page_);
}

void TablePagerBar::showPage(const TablePage& page) {
    page_ = page;
    // Both clamps protect the arithmetic below: a negative total counts as empty, and a size of at
    // least 1 keeps the page count from dividing by zero.
    const int n = std::max(0, page.total);
    const int size = std::max(1, page.size);
    // With index 2, size 10 and total 25, start is 20 and end 30, giving "Showing 21–25 of 25"
    // and, from (25 + 9) / 10, "Page 3 of 3".
    const int start = std::min(n, page.index * size);
    const int end = start + size;
    summary_->setText(oneLine(
        n == 0 ? QString() : QString::fromStdString(TF("Showing %1$d–%2$d of %3$d", start + 1, std::min(n, end), n)),
        11.5, Theme::inkMute));
    const int pages = (n + size - 1) / size;
    position_->setText(oneLine(QString::fromStdString(TF("Page %1$d of %2$d", page.index + 1, std::max(1, pages))),
                                     11.5, Theme::inkSoft, QFont::Medium));
    previous_->setEnabled(page.index != 0);
    next_->setEnabled(page.index < std::max(1, pages) - 1);
    previous_->restyle();
    next_->restyle();
    const bool several = pages >= 2;
    previous_->setVisible(several);
    next_->setVisible(several);
    position_->setVisible(several);
    setVisible(n != 0);
}

// The index is sent as it is; disabling the button on page 0 is what keeps a click from asking for
// page -1.
void TablePagerBar::goPrevious() {
    if (onPage) onPage(page_.index - 1);
}

void TablePagerBar::goNext() {
    if (onPage) onPage(page_.index + 1);
}

}  // namespace gw
