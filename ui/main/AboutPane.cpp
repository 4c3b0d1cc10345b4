/*
 * Builds the pane that shows the application's version, its privacy statements, facts about the
 * computer, notices and links. build() empties the column and makes the cards anew from identity_,
 * system_ and the present layout; the constructor, setIdentity() and resizeEvent() call it. While
 * they make the cards, the helpers record wrapping labels in flexible_, and refitFlexible() then
 * gives those labels their widths, also on a resize that needs no new cards. Clicks go to host_ or
 * to the onRevealWhatSends callback, except that the notices open in a window made here.
 */
#include "ui/main/AboutPane.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "BuildConfig.h"
#include "app/windows/MainWindowHost.h"
#include "platform/AppPaths.h"
#include "platform/OsRelease.h"
#include "stores/Localization.h"
#include "stores/MacModel.h"
#include "stores/Product.h"
#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/LayoutTools.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/ResourceBytes.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PictureView.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/ScrollingColumn.h"
#include "ui/kit/TextLink.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/review/SelectableText.h"

namespace gw {

namespace {

// Null and empty both become no value, so a caller needs only one test for a missing setting.
std::optional<std::string> nonEmpty(const char* value) {
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

// MARK: Release date and system facts

std::optional<QDate> AboutRelease::date(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    // Each place must be filled: "2025-03-07" gives 2025, 3 and 7, while "2025-3-7" is refused.
    // The pattern is static, so it is made once and shared by later calls.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(*value));
    if (!match.hasMatch()) return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern lets impossible days such as 2025-02-30 through; QDate finds them invalid, and
    // they count as no date.
    if (!day.isValid()) return std::nullopt;
    return day;
}

std::optional<std::string> AboutSystemInfo::prettyName(const std::filesystem::path& osRelease) {
    const std::optional<std::string> unquoted = OsRelease::prettyName(osRelease);
    if (!unquoted) return std::nullopt;
    // Trimmed before the test for empty, so a name of nothing but white space counts as missing
    // and current() goes on to the next file.
    QString shown = QString::fromUtf8(unquoted->data(), qsizetype(unquoted->size())).trimmed();
    if (shown.isEmpty()) return std::nullopt;
    if (shown.size() > qsizetype(maximumPrettyNameCharacters)) {
        // The limit counts UTF-16 units, not visible characters, and the ellipsis comes on top of
        // it, so a shortened name can be one unit longer than the limit.
        qsizetype cut = qsizetype(maximumPrettyNameCharacters);
        // A character outside the basic plane takes two units. If the last unit kept is the first
        // half of such a pair, the cut moves back by one and drops the whole character instead of
        // leaving a broken half.
        if (shown.at(cut - 1).isHighSurrogate()) --cut;
        shown = shown.left(cut) + QChar(0x2026);
    }
    return shown.toStdString();
}

AboutSystemInfo AboutSystemInfo::current() {
    AboutSystemInfo info;
    // The first file with a usable name wins. When none has one, the last assignment leaves
    // operatingSystem empty, and the card says so.
    for (const std::filesystem::path& file : OsRelease::files) {
        info.operatingSystem = prettyName(file);
        if (info.operatingSystem) break;
    }
    info.model = MacModel::current();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf() returns -1 for a value it cannot tell, and memoryBytes then stays unset. Both
    // factors are widened before multiplying: 1,048,576 pages of 4096 bytes make 4,294,967,296,
    // too much for a 32-bit long.
    if (pages > 0 && pageSize > 0) info.memoryBytes = std::int64_t(pages) * std::int64_t(pageSize);
    return info;
}

std::optional<std::filesystem::path> AboutPane::acknowledgementsFile() {
    std::error_code error;
    const std::filesystem::path resources = AppPaths::resources();
    for (const std::filesystem::path& candidate :
         {resources / "Acknowledgements", resources / "Acknowledgements.txt"}) {
        // The name without an extension is preferred when both exist. With the error_code overload
        // a failed look-up reads as "not there" instead of throwing.
        if (std::filesystem::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

// MARK: Pane

AboutPane::AboutPane(QWidget* parent, std::optional<AboutSystemInfo> system)
    : QWidget(parent), system_(system ? std::move(*system) : AboutSystemInfo::current()) {
    // Before "::" only namespaces, types and templates are looked up, so build:: means the
    // namespace here although the class has a method of that name.
    identity_.version = build::version;
    identity_.build = build::buildNumber;
    identity_.releaseDate = nonEmpty(build::releaseDate);
    // Has to come before build(), which fills column_.stack.
    column_ = installScrollingStack(this);
    // The scroll area takes the focus (to scroll by keyboard): named for a reader.
    column_.scroll->setAccessibleName(text("About content"));
    // No resize has come yet, so these cards are made for the initial layout and pane width;
    // resizeEvent() makes them again if the real width calls for it.
    build();
}

void AboutPane::setIdentity(Identity identity) {
    identity_ = std::move(identity);
    build();
}

void AboutPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Stored before the test below, because cardMeasure() reads it. The half-pixel tolerance there
    // keeps tiny differences in the measure from making all the cards again.
    paneWidth_ = event->size().width();
    // The system card's values have a fixed width, so a new measure makes the cards again.
    if (column_.fitToPane(paneWidth_, isWideLayout_) || std::abs(cardMeasure() - builtMeasure_) > 0.5) {
        // build() ends by calling refitFlexible() itself, so nothing is left to do after it.
        build();
        return;
    }
    refitFlexible();
}

double AboutPane::cardMeasure() const {
    // The system and notices cards stand in the right column when wide: the 300 that
    // refitFlexible() sets aside for it, less 36 of card inset, is 264.
    if (isWideLayout_) return 264;
    // A pane narrower than the column and its margins (a small window) leaves the column less,
    // and the scroll bar beside it takes its own room.
    double column = column_.width;
    // Until the first resize the pane's width is unknown, and the column's own width is used
    // unchanged.
    if (paneWidth_ > 0)
        column = std::min(column, paneWidth_ - 48 - column_.scroll->verticalScrollBar()->sizeHint().width());
    // With a column of 600, a pane of 500 and a scroll bar of 14, the column gets 500 - 48 - 14 =
    // 438, and the text in a card 438 - 36 = 402.
    return std::min(column - 36, 500.0);
}

void AboutPane::refitFlexible() {
    // In the wide layout the labels in flexible_ all stand in the left column, so the right
    // column's 300 and the gap of 24 come off first. With a column of 900 that leaves 576, and a
    // label with an inset of 36 would get 540 but is held to 500.
    const double available = column_.width - (isWideLayout_ ? 300 + 24 : 0);
    for (auto& [label, inset] : flexible_) {
        const double width = std::min(available - inset, 500.0);
        // Set only when it differs, so a resize that changes no width leaves the labels alone.
        if (label->preferredMaxWidth() != width) label->setPreferredMaxWidth(width);
    }
}

void AboutPane::build() {
    ++builds_;
    clearLayout(column_.stack);
    // These lists and the two line pointers refer to widgets of the cards just taken out. They are
    // reset before the helpers run, since the helpers append to them, and refitFlexible() would
    // otherwise go through labels of the old cards.
    flexible_.clear();
    systemValues_.clear();
    linkRows_.clear();
    versionLine_ = nullptr;
    // Set again only when identity_ has a valid release date, so null means that the pane shows no
    // such line.
    releaseLine_ = nullptr;

    // The helpers read isWideLayout_ themselves, so it has to be settled before this point;
    // resizeEvent() sees to that by calling fitToPane() first.
    QWidget* identity = identityBlock();
    CardSurface* privacy = privacyCard();
    const double measure = cardMeasure();
    // Kept so that resizeEvent() can tell when the fixed widths given to the values no longer suit
    // the pane.
    builtMeasure_ = measure;
    CardSurface* system = systemCard(measure);
    CardSurface* notices = noticesCard(measure);
    CardSurface* support = supportCard();
    CardSurface* legal = legalCard();

    if (!isWideLayout_) {
        for (QWidget* view : {identity, static_cast<QWidget*>(privacy), static_cast<QWidget*>(system),
                              static_cast<QWidget*>(notices), static_cast<QWidget*>(support),
                              static_cast<QWidget*>(legal)})
            column_.stack->addWidget(view);
    } else {
        // The split matters to the widths: cardMeasure() counts on the system and notices cards
        // being on the right, and refitFlexible() on its labels being on the left. Moving a card
        // across means changing those too.
        auto* left = new QVBoxLayout;
        left->addWidget(identity);
        left->addWidget(privacy);
        auto* right = new QVBoxLayout;
        for (QWidget* view : {static_cast<QWidget*>(system), static_cast<QWidget*>(notices),
                              static_cast<QWidget*>(support), static_cast<QWidget*>(legal)})
            right->addWidget(view);
        column_.addTwoColumns(left, right);
    }
    // Only now is flexible_ complete, so the widths are given last.
    refitFlexible();
}

TextLink* AboutPane::link(const QString& title, void (AboutPane::*action)()) {
    auto* button = new TextLink(title);
    // The pane is the connection's context, so the action is not called once the pane is gone.
    connect(button, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
    return button;
}

QWidget* AboutPane::identityBlock() {
    const bool wide = isWideLayout_;
    auto* block = new QWidget;
    // The two layout classes have no common type for the conditional, hence the casts. Through
    // QBoxLayout the rest is shared: the icon stands beside the text when wide and above it when
    // narrow.
    QBoxLayout* arrangement = wide ? static_cast<QBoxLayout*>(new QHBoxLayout(block))
                                   : static_cast<QBoxLayout*>(new QVBoxLayout(block));
    arrangement->setContentsMargins(0, 0, 0, 0);
    arrangement->setSpacing(wide ? 16 : 8);

    // Drawn from the kept bytes: the pane is laid out again after the uninstall removed the file.
    const double ratio = devicePixelRatioF();
    // Sized in device pixels to stay sharp: at a ratio of 1.5 the image is 144 by 144.
    QImage iconImage(QSize(96, 96) * ratio, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Cleared first, it is simply transparent when the
    // picture cannot be read or is not valid, and the icon's place keeps its size.
    iconImage.fill(Qt::transparent);
    if (const std::optional<QByteArray> svg = ResourceBytes::read(BrandMark::imagesFolder() / "app-icon.svg")) {
        QSvgRenderer renderer(*svg);
        // The painter ends with this block, before the image is altered and handed on.
        QPainter painter(&iconImage);
        painter.setRenderHint(QPainter::Antialiasing);
        if (renderer.isValid()) renderer.render(&painter, QRectF(iconImage.rect()));
    }
    // Set after painting, because the renderer above fills the image's rectangle in device pixels.
    // From here on the image counts as 96 by 96.
    iconImage.setDevicePixelRatio(ratio);
    auto* iconView = new PictureView(iconImage);
    iconView->setFixedSize(96, 96);
    arrangement->addWidget(iconView, 0, wide ? Qt::AlignTop : Qt::AlignHCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    const Qt::Alignment align = wide ? Qt::AlignLeft : Qt::AlignHCenter;
    AttributedLabel* title = PaneHeader::title(QStringLiteral("Glintwatch"), !wide);
    makeWrapping(title);
    column->addWidget(title, 0, align);
    // An empty version or build number is shown as 0, so the line has no gap: with both empty it
    // reads "Version 0 (0)" in English.
    const std::string version = identity_.version.empty() ? "0" : identity_.version;
    const std::string buildNumber = identity_.build.empty() ? "0" : identity_.build;
    versionLine_ = lineLabel(QString::fromStdString(TF("Version %@ (%@)", version, buildNumber)), 13, Theme::inkSoft);
    column->addWidget(versionLine_, 0, align);
    if (const std::optional<QDate> released = AboutRelease::date(identity_.releaseDate)) {
        // Noon rather than midnight, since midnight does not exist on days when some time zones
        // put their clocks forward at that hour.
        const QString day = Formatters::mediumDate().string(QDateTime(*released, QTime(12, 0)));
        releaseLine_ = lineLabel(QString::fromStdString(TF("Released %@", day.toStdString())), 11, Theme::inkMute);
        column->addWidget(releaseLine_, 0, align);
    }
    if (identity_.copyright && !identity_.copyright->empty())
        column->addWidget(lineLabel(QString::fromStdString(*identity_.copyright), 11, Theme::inkMute), 0, align);
    AttributedText summaryText(text("Glintwatch checks web links Linux sends to it before they open. Anything that "
                                    "looks off is held for review; everything else opens quietly in your browser. "
                                    "Checks run on this computer."),
                               Fonts::system(13), Theme::inkSoft);
    summaryText.setAlignment(wide ? Qt::AlignLeft : Qt::AlignHCenter);
    summaryText.setLineBreak(AttributedText::LineBreak::wordWrap);
    // Measured at the width it is placed at: the column measures an aligned label at its own,
    // wider width, and a plain label given fewer lines than it wraps to there loses its last.
    AttributedLabel* summary = wrappingLabel(summaryText.plainText(), 13, Theme::inkSoft, 500);
    summary->setText(summaryText);
    // When wide, the icon's 96 and the spacing of 16 lie to the left of this text: 112. When
    // narrow the icon is above it and takes no width.
    flexible_.emplace_back(summary, wide ? 112 : 0);
    column->addWidget(summary, 0, align);
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    auto* updates = new PillButton(text("Check for Updates"), PillButton::Style::quiet, 32);
    connect(updates, &QAbstractButton::clicked, this, [this] { checkForUpdates(); });
    buttons->addWidget(updates, 0, Qt::AlignVCenter);
    buttons->addWidget(link(text("View Release Notes"), &AboutPane::openReleaseNotes), 0, Qt::AlignVCenter);
    column->addLayout(buttons);
    // addLayout() takes no alignment, and setAlignment() finds only a layout already in the
    // column, so this follows the adding.
    column->setAlignment(buttons, align);
    arrangement->addLayout(column, 1);
    return block;
}

CardSurface* AboutPane::privacyCard() {
    CardSurface* card = standardCard();
    QVBoxLayout* content = card->content();
    content->addWidget(eyebrowLabel(text("Your Privacy")));
    AttributedLabel* intro =
        wrappingLabel(text("These aren\u2019t promises to behave \u2014 they\u2019re how Glintwatch is built. Every line "
                           "below is something you can confirm yourself with a network monitor like OpenSnitch."),
                      13, Theme::inkSoft);
    // 36 is the card's inset, the same amount that cardMeasure() takes off.
    flexible_.emplace_back(intro, 36);
    content->addWidget(intro);
    content->addSpacing(8);
    content->addWidget(privacyGroup(
        QStringLiteral("checkmark.shield.fill"), Theme::verdictQuiet, text("Stays on this computer"), 36,
        {text("Your everyday link checks run right here \u2014 nothing is sent to check a link."),
         text("History is off by default. If you enable it, Glintwatch stores a redacted local URL for your chosen "
              "retention period."),
         text("Your settings and trusted-sites list stay on this computer.")}));
    content->addSpacing(8);
    content->addWidget(privacyGroup(
        QStringLiteral("paperplane.fill"), Theme::accent, text("What app requests carry"), 36,
        {text("Cloud Check sends only a public registrable domain, and only when you choose it, with a short-lived "
              "pseudonymous token \u2014 never the full link, a subdomain, path, query or fragment, or your name or "
              "email address."),
         text("All link paths, queries, fragments, userinfo, and subdomains stay on this computer; Cloud Check never "
              "opens a clicked link."),
         text("Threat-data and app-update downloads carry no checked link or account credential.")}));
    content->addSpacing(8);
    content->addWidget(privacyGroup(
        QStringLiteral("lock.shield.fill"), Theme::verdictCloud, text("What the service retains"), 36,
        {text("App-path access logs omit IP addresses and request headers; short-lived IP-based abuse counters may "
              "still be used to protect the service."),
         text("Cloud Check does not create or store a record pairing a day token or identity with a checked domain. "
              "Its 30-day domain-age cache, pseudonymous token, and short-lived network-abuse data are explained in "
              "the Privacy Notice.")}));
    content->addSpacing(8);
    content->addWidget(link(text("How Glintwatch handles your privacy"), &AboutPane::openPrivacy), 0, Qt::AlignLeft);
    return card;
}

// `inset` is where the points begin. The callers' 36 is the icon well's 24 plus the header's
// spacing of 12, which puts the bullets under the title; a change to either number has to be
// carried to the callers.
QWidget* AboutPane::privacyGroup(const QString& symbol, DynamicColor tint, const QString& title, double inset,
                                 const std::vector<QString>& points) {
    auto* group = new QWidget;
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* well = new IconWell(group, symbol, tint, 24, false, 10.8);
    well->setAlignment(Qt::AlignVCenter);
    header->addItem(well);
    header->addWidget(lineLabel(title, 13.5, Theme::ink, QFont::DemiBold), 1, Qt::AlignVCenter);
    column->addLayout(header);
    for (const QString& point : points) column->addWidget(bulletRow(point, inset));
    return group;
}

QWidget* AboutPane::bulletRow(const QString& point, double inset) {
    // The bullet sits under the group title (36 in), wrapped lines under the first word (50 in).
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(int(inset), 0, 0, 0);
    layout->setSpacing(0);
    AttributedLabel* bullet = lineLabel(QStringLiteral("\u2022"), 13, Theme::inkSoft);
    // A fixed width makes the text start at the same place whatever the font's bullet measures: 36
    // + 14 = 50.
    bullet->setFixedWidth(14);
    // The bullet is decoration; a screen reader gets the point from the label beside it.
    AccessibilityHidden::hide(bullet);
    layout->addWidget(bullet, 0, Qt::AlignTop);
    AttributedLabel* label = wrappingLabel(point, 13, Theme::inkSoft);
    flexible_.emplace_back(label, inset + 14);
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

CardSurface* AboutPane::systemCard(double measure) {
    CardSurface* card = standardCard();
    card->content()->addWidget(eyebrowLabel(text("System")));
    const QString unknown = text("Unknown");
    // A fact that could not be found reads "Unknown", so the card keeps its three rows. The name
    // and the model go through OutsideText, which makes control characters visible; the memory is
    // a number formatted here.
    const std::pair<QString, QString> rows[] = {
        {text("Linux"), system_.operatingSystem ? OutsideText::visible(QString::fromStdString(*system_.operatingSystem))
                                                : unknown},
        {text("Computer"), system_.model ? OutsideText::visible(QString::fromStdString(*system_.model)) : unknown},
        {text("Memory"), system_.memoryBytes ? Formatters::memory().string(*system_.memoryBytes) : unknown},
    };
    std::vector<AttributedLabel*> keys;
    double keyWidth = 0;
    // The keys are measured before any value is made, because the widest one decides how much
    // width is left for the values, and translated keys differ in length.
    for (const auto& row : rows) {
        AttributedLabel* key = lineLabel(row.first, 13, Theme::inkMute);
        keyWidth = std::max(keyWidth, double(key->sizeHint().width()));
        keys.push_back(key);
    }
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(6);
    grid->setHorizontalSpacing(12);
    // The 12 is the grid's horizontal spacing and has to change with it. With a measure of 264 and
    // a widest key of 66, the values get 264 - 66 - 12 = 186. The floor of 40 holds when the pane
    // is very narrow or the keys are long.
    const double valueWidth = std::max(40.0, measure - keyWidth - 12);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        grid->addWidget(keys[i], int(i), 0, Qt::AlignRight | Qt::AlignTop);
        AttributedText value(rows[i].second, Fonts::system(13), Theme::ink);
        value.setLineBreak(AttributedText::LineBreak::wordWrap);
        auto* selectable = new SelectableText(value, valueWidth, 0);
        // The height is the one the text needs when wrapped at valueWidth. Both are rounded up, so
        // a fraction does not cut off the last line.
        selectable->setFixedSize(int(std::ceil(valueWidth)), int(std::ceil(selectable->fittedHeight())));
        // Named after its key, so that a screen reader tells what the value is about.
        selectable->setAccessibleName(rows[i].first);
        systemValues_.push_back(selectable);
        grid->addWidget(selectable, int(i), 1, Qt::AlignLeft | Qt::AlignTop);
    }
    // Spare width goes to the values, which keeps the keys beside them.
    grid->setColumnStretch(1, 1);
    card->content()->addLayout(grid);
    return card;
}

CardSurface* AboutPane::noticesCard(double measure) {
    CardSurface* card = standardCard();
    card->content()->addWidget(eyebrowLabel(text("Third-Party Notices")));
    AttributedLabel* sentence =
        wrappingLabel(QString::fromStdString(TF("Glintwatch uses %@ for updates.", "libcurl and OpenSSL")), 13,
                      Theme::ink, measure);
    // When wide, this sentence stands in the right column and keeps `measure`. In flexible_ it
    // would be given a width worked out for the left column.
    if (!isWideLayout_) flexible_.emplace_back(sentence, 36);
    card->content()->addWidget(sentence);
    // Tested each time the cards are made: without the file the card has no link.
    if (acknowledgementsFile())
        card->content()->addWidget(link(text("View Notices"), &AboutPane::viewNotices), 0, Qt::AlignLeft);
    return card;
}

QBoxLayout* AboutPane::linkRow(const std::vector<QWidget*>& buttons) {
    // The right column of the wide layout is narrow, so the links stand one below another there;
    // in the single column they share a line.
    QBoxLayout* row = isWideLayout_ ? static_cast<QBoxLayout*>(new QVBoxLayout) : static_cast<QBoxLayout*>(new QHBoxLayout);
    row->setSpacing(isWideLayout_ ? 8 : 16);
    for (QWidget* button : buttons) row->addWidget(button, 0, Qt::AlignLeft);
    // Takes up the room left over, so the links stay together at the start.
    row->addStretch(1);
    linkRows_.push_back(row);
    return row;
}

CardSurface* AboutPane::supportCard() {
    CardSurface* card = standardCard();
    card->content()->addWidget(eyebrowLabel(text("Support")));
    card->content()->addLayout(linkRow({link(text("Help Center"), &AboutPane::openHelpCenter),
                                        link(text("Contact Support"), &AboutPane::openContact),
                                        link(text("Report a Problem"), &AboutPane::reportProblem)}));
    return card;
}

CardSurface* AboutPane::legalCard() {
    CardSurface* card = standardCard();
    card->content()->addWidget(eyebrowLabel(text("Legal")));
    card->content()->addLayout(linkRow({link(text("Terms"), &AboutPane::openTerms),
                                        link(text("Privacy"), &AboutPane::openPrivacy),
                                        link(text("What Glintwatch sends"), &AboutPane::openWhatSends)}));
    return card;
}

// MARK: Actions

void AboutPane::checkForUpdates() {
    // The pane can be there without a host; a click then does nothing, as in the other actions
    // that go through host_.
    if (host_ != nullptr) host_->checkForUpdates();
}

void AboutPane::openReleaseNotes() {
    if (host_ != nullptr) host_->forward(Product::changelogURL(), {});
}

void AboutPane::openPrivacy() {
    if (host_ != nullptr) host_->forward(Product::privacyURL(), {});
}

void AboutPane::viewNotices() {
    // The desktop's program for text files may be missing or refuse: the notices are shown here.
    if (!noticesWindow_) {
        // Looked up again, since the file may have gone after the link was made; then nothing
        // opens.
        const std::optional<std::filesystem::path> file = acknowledgementsFile();
        if (!file) return;
        noticesWindow_ = new NoticesWindow(*file, this);
        // Closing the window deletes it. noticesWindow_ has to turn null by itself at that moment,
        // because the test above relies on it to make a new window on the next click.
        noticesWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    // A window that is still open is used again, so there is one at a time.
    noticesWindow_->present();
}

void AboutPane::openHelpCenter() {
    if (host_ != nullptr) host_->forward(Product::supportURL(), {});
}

void AboutPane::openContact() {
    if (host_ != nullptr) host_->forward(Product::contactURL(), {});
}

void AboutPane::reportProblem() {
    if (host_ != nullptr) host_->openProblemReport(std::nullopt);
}

void AboutPane::openTerms() {
    if (host_ != nullptr) host_->forward(Product::termsURL(), {});
}

void AboutPane::openWhatSends() {
    // The callback is optional: while it is empty, the click does nothing.
    if (onRevealWhatSends) onRevealWhatSends();
}

}  // namespace gw
