// The About section: what Glintwatch is and which version runs, what stays on this computer and
// what leaves it, a few facts about the computer, the notices of the software it relies on, and
// support and legal links. Shown even while Glintwatch is not the default browser. Its content is
// read once per build; it is rebuilt only when the layout switches between one and two columns.
#pragma once

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/DynamicColor.h"
#include "ui/kit/ScrollingColumn.h"
#include "ui/kit/TextLink.h"
#include "ui/main/MainSectionPane.h"
#include "ui/main/NoticesWindow.h"

class QBoxLayout;
class QVBoxLayout;

namespace gw {

class AttributedLabel;
class CardSurface;
class SelectableText;

namespace AboutRelease {
// A release date of exactly the form "yyyy-MM-dd" (four, two and two digits) naming a real day;
// nothing for anything else ("2024-02-30", "24-1-1", empty).
std::optional<QDate> date(const std::optional<std::string>& text);
}  // namespace AboutRelease

// The facts the system card shows, read once.
struct AboutSystemInfo {
    std::optional<std::string> operatingSystem;  // PRETTY_NAME of os-release
    std::optional<std::string> model;            // the model names component's description
    std::optional<std::int64_t> memoryBytes;

    // This computer.
    static AboutSystemInfo current();
    // PRETTY_NAME of an os-release file: unquoted (double quotes with backslash escapes, or
    // single quotes), cut to 120 characters; nothing when the file or the key is missing or the
    // value is empty. Control characters stay in and are made visible when shown.
    static std::optional<std::string> prettyName(const std::filesystem::path& osRelease);
    static constexpr std::size_t maximumPrettyNameCharacters = 120;
};

class AboutPane final : public QWidget, public MainSectionPane {
    Q_OBJECT
public:
    explicit AboutPane(QWidget* parent = nullptr, std::optional<AboutSystemInfo> system = std::nullopt);

    // Set by the main window: "What Glintwatch sends".
    std::function<void()> onRevealWhatSends;

    // MainSectionPane.
    MainWindowHost* host() const override { return host_; }
    void setHost(MainWindowHost* host) override { host_ = host; }
    void refresh() override {}
    bool focusSearch() override { return false; }

    // The identity block's facts (the build's unless a test sets them before the next build).
    struct Identity {
        std::string version;
        std::string build;
        std::optional<std::string> releaseDate;
        std::optional<std::string> copyright;
    };
    void setIdentity(Identity identity);

    // The acknowledgements file among the resources, when present. "View Notices" shows it in a
    // window of Glintwatch's own.
    static std::optional<std::filesystem::path> acknowledgementsFile();

    // Actions.
    void checkForUpdates();
    void openReleaseNotes();
    void openPrivacy();
    void viewNotices();
    void openHelpCenter();
    void openContact();
    void reportProblem();
    void openTerms();
    void openWhatSends();

    // State and views (tests).
    bool isWideLayout() const { return isWideLayout_; }
    int builds() const { return builds_; }
    double columnWidth() const { return column_.width; }
    AttributedLabel* releaseLine() const { return releaseLine_; }
    AttributedLabel* versionLine() const { return versionLine_; }
    const std::vector<SelectableText*>& systemValues() const { return systemValues_; }
    const std::vector<QBoxLayout*>& linkRows() const { return linkRows_; }
    const std::vector<std::pair<AttributedLabel*, double>>& flexible() const { return flexible_; }
    // The notices' window, once "View Notices" has made it.
    NoticesWindow* noticesWindow() const { return noticesWindow_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void refitFlexible();
    // The width of the system and notices cards' text (M): 264 beside the other column; otherwise
    // the column's less the cards' insets, at most 500.
    double cardMeasure() const;
    QWidget* identityBlock();
    CardSurface* privacyCard();
    CardSurface* systemCard(double measure);
    CardSurface* noticesCard(double measure);
    CardSurface* supportCard();
    CardSurface* legalCard();
    QWidget* privacyGroup(const QString& symbol, DynamicColor tint, const QString& title, double inset,
                          const std::vector<QString>& points);
    QWidget* bulletRow(const QString& point, double inset);
    QBoxLayout* linkRow(const std::vector<QWidget*>& buttons);
    TextLink* link(const QString& title, void (AboutPane::*action)());

    MainWindowHost* host_ = nullptr;
    AboutSystemInfo system_;
    Identity identity_;
    ScrollingColumn column_;
    bool isWideLayout_ = false;
    double paneWidth_ = 0;     // 0 until the pane is first laid out
    double builtMeasure_ = 0;  // the card measure of the last build
    int builds_ = 0;
    std::vector<std::pair<AttributedLabel*, double>> flexible_;
    AttributedLabel* versionLine_ = nullptr;
    AttributedLabel* releaseLine_ = nullptr;
    std::vector<SelectableText*> systemValues_;
    std::vector<QBoxLayout*> linkRows_;
    QPointer<NoticesWindow> noticesWindow_;
};

}  // namespace gw
