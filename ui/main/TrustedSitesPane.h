// The Trusted Sites section: the list of trusted registrable domains as a paged, sortable table
// with a search (which also finds the Unicode form of punycode labels), an add field that takes a
// host or a whole link, a detail card for the selected entry, and the import and export card.
// The pane keeps no list of its own: every read and change goes to the host's TrustList.
//
// Import (the file dialog, or a drop of one local text file on the table) reads the file away from
// the main thread through the bounded reader, then asks before adding anything: a trusted domain
// bypasses the look-alike checks, so the question names the count and lists every domain with a
// punycode label in both forms. One import runs at a time; a result that arrives after the pane is
// gone is dropped. Export writes trusted-domains.txt (newest first) privately and atomically.
// Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stores/TrustList.h"
#include "ui/main/MainSectionPane.h"

class QAction;
class QMenu;
class QMimeData;

namespace gw {

class AttributedLabel;
class CardSurface;
class CleanSearchField;
class CleanTextField;
class ElidingLabel;
class PagedTableCard;
class PillButton;

class TrustedSitesPane final : public QWidget, public MainSectionPane {
    Q_OBJECT
public:
    static constexpr double sideWidth = 280;
    static constexpr double cardMeasure = 244;

    explicit TrustedSitesPane(QWidget* parent = nullptr);
    ~TrustedSitesPane() override;

    // MainSectionPane.
    MainWindowHost* host() const override { return host_; }
    void setHost(MainWindowHost* host) override { host_ = host; }
    void refresh() override;
    bool focusSearch() override;

    // How the pane asks for a file to import: the chooser calls `done` with the file, or nothing
    // when cancelled. A file dialog unless replaced (tests).
    using FileChooser = std::function<void(QWidget* window, std::function<void(std::optional<std::filesystem::path>)> done)>;
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // The bounded read run away from the main thread (tests slow it down).
    using Reader = std::function<TrustedSitesText::ReadResult(const std::filesystem::path&)>;
    void setReader(Reader reader) { reader_ = std::move(reader); }

    // Actions.
    void addDomain();
    void removeRow(int row);
    void removeSelected();
    void copyDomain();
    void removeAll();
    void importList();
    void exportList();
    void importFile(const std::filesystem::path& location);
    void writeExport(const std::filesystem::path& location);
    void setSearchText(const QString& text);
    QMenu* prepareRowMenu(int row);

    // The one local regular text file of a drop, or nothing (no drop target is shown then).
    static std::optional<std::filesystem::path> droppedListFile(const QMimeData* data);

    // State and views (tests, screenshots).
    bool importRunning() const { return importRunning_; }
    QString searchText() const { return searchText_; }
    const std::vector<TrustList::Entry>& allRows() const { return allRows_; }
    const std::vector<TrustList::Entry>& rows() const { return rows_; }
    std::optional<std::string> selectedDomain() const { return selectedDomain_; }
    const TrustList::Entry* selectedEntry() const;
    CleanTextField* addField() const { return addField_; }
    PillButton* addButton() const { return addButton_; }
    AttributedLabel* addError() const { return addError_; }
    CleanSearchField* searchField() const { return searchField_; }
    AttributedLabel* countLabel() const { return countLabel_; }
    AttributedLabel* statusLabel() const { return statusLabel_; }
    AttributedLabel* policyNote() const { return policyNote_; }
    PagedTableCard* paged() const { return paged_; }
    PillButton* importButton() const { return importButton_; }
    PillButton* exportButton() const { return exportButton_; }
    PillButton* removeAllButton() const { return removeAllButton_; }
    CardSurface* detailCard() const { return detailCard_; }
    CardSurface* tipCard() const { return tipCard_; }
    bool isDetailVisible() const;
    ElidingLabel* detailDomain() const { return detailDomain_; }
    AttributedLabel* detailAdded() const { return detailAdded_; }
    QMenu* rowMenu() const { return rowMenu_; }
    bool statusIsError() const { return statusIsError_; }
    // Shown over the table while a file it would take is dragged over it.
    bool showsDropTarget() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildHeaderRow();
    QWidget* buildSideColumn();
    void buildDetailCard();
    QMenu* buildRowMenu();
    void renderRows();
    QWidget* cellFor(int row, const QString& column);
    void selectionChanged();
    void showDetail(const TrustList::Entry& entry);
    void setDetailVisible(bool visible);
    void fitSideColumn();
    void setDropTarget(bool shown);
    void removeEntry(int row);
    void showStatus(const QString& text, bool isError);
    void setImportRunning(bool running);
    void readFinished(const std::filesystem::path& location, TrustedSitesText::ReadResult result);
    void confirmImport(const std::filesystem::path& location, std::string text);
    void applyImport(const std::string& text);
    // The add field's hint, also announced when what was typed is not a domain.
    static QString addHint();

    MainWindowHost* host_ = nullptr;
    std::vector<TrustList::Entry> allRows_;
    std::vector<TrustList::Entry> rows_;
    QString searchText_;
    std::optional<std::string> selectedDomain_;
    bool pendingReveal_ = false;
    bool importRunning_ = false;
    bool statusIsError_ = false;
    FileChooser chooseFile_;
    Reader reader_;

    CleanTextField* addField_ = nullptr;
    PillButton* addButton_ = nullptr;
    AttributedLabel* addError_ = nullptr;
    CleanSearchField* searchField_ = nullptr;
    AttributedLabel* countLabel_ = nullptr;
    AttributedLabel* statusLabel_ = nullptr;
    AttributedLabel* policyNote_ = nullptr;
    PagedTableCard* paged_ = nullptr;
    PillButton* importButton_ = nullptr;
    PillButton* exportButton_ = nullptr;
    PillButton* removeAllButton_ = nullptr;
    QWidget* sideColumn_ = nullptr;
    QWidget* dropHighlight_ = nullptr;
    CardSurface* filesCard_ = nullptr;
    CardSurface* tipCard_ = nullptr;
    CardSurface* detailCard_ = nullptr;
    ElidingLabel* detailDomain_ = nullptr;
    AttributedLabel* detailAdded_ = nullptr;
    QMenu* rowMenu_ = nullptr;
    QAction* copyItem_ = nullptr;
    QAction* removeItem_ = nullptr;
};

}  // namespace gw
