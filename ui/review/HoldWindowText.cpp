// The hold window's text functions: the highlighted address, domain names in prose, the decision
// buttons' titles in the consequence note, and the visible form of outside text. Pure functions
// of their arguments; ranges are QString (UTF-16) positions.
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "engine/ConfusableSkeleton.h"
#include "engine/UnicodeSecurityData.h"
#include "stores/Localization.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/review/HoldWindow.h"

namespace gw {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

bool isHostSeparator(QChar c) {
    switch (c.unicode()) {
    case '/': case '?': case '#': case ':': case '@': case '.': return true;
    default: return false;
    }
}

std::vector<TextRange> matches(const QString& text, const QRegularExpression& expression) {
    std::vector<TextRange> ranges;
    if (!expression.isValid()) return ranges;
    QRegularExpressionMatchIterator it = expression.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength() > 0) ranges.push_back({int(match.capturedStart()), int(match.capturedLength())});
    }
    return ranges;
}

}  // namespace

std::vector<TextRange> HoldWindow::hostRanges(const QString& text, const QString& host, const QString& unicodeHost) {
    std::vector<QString> candidates;
    if (!host.isEmpty()) candidates.push_back(host);
    if (!unicodeHost.isEmpty() && unicodeHost != host) candidates.push_back(unicodeHost);
    std::vector<TextRange> ranges;
    const int size = int(text.size());
    for (const QString& candidate : candidates) {
        int from = 0;
        while (from < size) {
            const int at = int(text.indexOf(candidate, from, Qt::CaseInsensitive));
            if (at < 0) break;
            const int length = int(candidate.size());
            const bool startsHost = at == 0 || isHostSeparator(text.at(at - 1));
            const bool endsHost = at + length == size || isHostSeparator(text.at(at + length));
            if (startsHost && endsHost) ranges.push_back({at, length});
            from = at + std::max(length, 1);
        }
    }
    return ranges;
}

std::vector<TextRange> HoldWindow::punycodeHighlightRanges(const QString& text) {
    static const QRegularExpression expression(QStringLiteral("(?<=^|[./@:])xn--[a-z0-9-]+"),
                                               QRegularExpression::CaseInsensitiveOption);
    return matches(text, expression);
}

std::vector<TextRange> HoldWindow::domainRanges(const QString& text) {
    static const QRegularExpression expression(
        QStringLiteral("\\b(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.)+[a-z]{2,}\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return matches(text, expression);
}

std::vector<TextRange> HoldWindow::lookalikeRanges(const QString& text) {
    std::vector<TextRange> ranges;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    while (start < text.size()) {
        graphemes.setPosition(start);
        int end = int(graphemes.toNextBoundary());
        if (end <= start) end = int(text.size());
        const QList<uint> scalars = QStringView(text).mid(start, end - start).toUcs4();
        if (scalars.size() == 1 && scalars.front() > 0x7F) {
            const auto mapping = UnicodeSecurityData::confusableMapping(char32_t(scalars.front()));
            if (mapping && ConfusableSkeleton::string(*mapping)) ranges.push_back({start, end - start});
        }
        start = end;
    }
    return ranges;
}

AttributedText HoldWindow::highlightedURL(const DissectedURL& link) {
    const QString text = q(link.original);
    AttributedText styled(text, Fonts::monospaced(13), Theme::inkMute);
    styled.setLineBreak(AttributedText::LineBreak::characterWrap);
    const QFont strong = Fonts::monospaced(13, QFont::DemiBold);
    for (const TextRange& range : hostRanges(text, q(link.host), q(link.unicodeHost))) {
        styled.setAttributes(range.start, range.length, strong, Theme::ink);
    }
    for (const TextRange& range : punycodeHighlightRanges(text)) {
        styled.setAttributes(range.start, range.length, strong, Theme::danger);
    }
    for (const TextRange& range : lookalikeRanges(text)) {
        styled.setAttributes(range.start, range.length, strong, Theme::danger);
    }
    return styled;
}

AttributedText HoldWindow::emphasisingDomains(const QString& text, const QFont& font, DynamicColor color) {
    AttributedText styled(text, font, color);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    const QFont strong = Fonts::system(Fonts::pixels(font), QFont::DemiBold);
    for (const TextRange& range : domainRanges(text)) styled.setFont(range.start, range.length, strong);
    return styled;
}

AttributedText HoldWindow::emphasisingActions(const QString& text, const QFont& font, DynamicColor color,
                                              DynamicColor emphasis) {
    AttributedText styled(text, font, color);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    const QFont strong = Fonts::system(Fonts::pixels(font), QFont::DemiBold);
    for (const char* english : {"Go Back", "Open Anyway", "Trust This Domain"}) {
        const QString title = q(T(english));
        if (title.isEmpty()) continue;
        int from = 0;
        for (int at = int(text.indexOf(title, from)); at >= 0; at = int(text.indexOf(title, from))) {
            styled.setAttributes(at, int(title.size()), strong, emphasis);
            from = at + int(title.size());
        }
    }
    return styled;
}

std::pair<QString, QString> HoldWindow::consequenceParts(bool offersTrust) {
    QString verbs = q(T("Go Back opens nothing. Open Anyway opens just this link."));
    if (offersTrust) {
        verbs += QLatin1Char(' ');
        verbs += q(T("Trust This Domain opens it and bypasses future heuristic findings for this domain."));
    }
    const QString caveat =
        q(T("A signed known-bad match, an embedded-destination finding, or managed policy can still hold a link."));
    return {verbs, caveat};
}

AttributedText HoldWindow::visibleText(const AttributedText& text) {
    AttributedText shown;
    shown.setAlignment(text.alignment());
    shown.setLineBreak(text.lineBreak());
    for (const AttributedText::Run& run : text.runs()) {
        const QString part = OutsideText::visible(QStringView(text.plainText()).mid(run.start, run.length));
        if (!part.isEmpty()) shown.append(part, run.font, run.color, run.kern);
    }
    return shown;
}

double HoldWindow::widthFitting(const std::vector<PillButton*>& buttons) {
    const double n = double(std::max<std::size_t>(buttons.size(), 1));
    double widest = 0;
    for (const PillButton* button : buttons) widest = std::max(widest, double(button->sizeHint().width()));
    const double width = std::ceil(widest * n + 12 * (n - 1) + 96);
    return std::clamp(width, minimumWidth, maximumWidth);
}

QString HoldWindow::signalDetailName(Signal::Kind kind) {
    switch (kind) {
    case Signal::Kind::knownBad: return q(T("List entry"));
    case Signal::Kind::lookalikeBrand: return q(T("Brand seen in"));
    case Signal::Kind::confusableCharacters: return q(T("Look-alike characters"));
    case Signal::Kind::userInfoTrick: return q(T("Before the @"));
    case Signal::Kind::shortener: return q(T("Shortener"));
    case Signal::Kind::ipHost: return q(T("Network address"));
    case Signal::Kind::embeddedDestination: return q(T("Embedded destination"));
    }
    return {};
}

}  // namespace gw
