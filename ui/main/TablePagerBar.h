// The bar under a paged table: "Showing 21–25 of 25" at the leading edge, Previous, "Page 3 of 3"
// and Next at the trailing edge. With one page only the summary shows; with no rows the whole bar
// hides. It holds no list: the card tells it which page is shown and it asks for another.
#pragma once

#include <QWidget>

#include <functional>

#include "ui/main/TablePage.h"

namespace gw {

class AttributedLabel;
class PillButton;

class TablePagerBar final : public QWidget {
    Q_OBJECT
public:
    explicit TablePagerBar(QWidget* parent = nullptr);

    // Set by the card: asked for the page index a button wants.
    std::function<void(int)> onPage;

    // Shows `page`: its summary, position and which buttons are enabled.
    void showPage(const TablePage& page);
    void goPrevious();
    void goNext();

    const TablePage& page() const { return page_; }
    AttributedLabel* summary() const { return summary_; }
    AttributedLabel* position() const { return position_; }
    PillButton* previous() const { return previous_; }
    PillButton* next() const { return next_; }

private:
    AttributedLabel* summary_;
    PillButton* previous_;
    PillButton* next_;
    AttributedLabel* position_;
    TablePage page_;
};

}  // namespace gw
