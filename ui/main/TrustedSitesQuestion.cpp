/*
 * Builds the question that stands between reading an import file and adding its domains.
 * importAlert() only fills in an Alert; the caller presents it and acts on the answer. Domains
 * with a punycode label are passed in separately and shown through bothForms() in a scrolling
 * list, so a look-alike name can be compared with its ASCII form.
 */
#include "ui/main/TrustedSitesQuestion.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

#include "stores/Localization.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/WindowText.h"
#include "ui/main/TrustedRows.h"

namespace gw::TrustedSitesQuestion {

namespace {

}  // namespace

// Gives "münchen.de (xn--mnchen-3ya.de)" for the second form. The decoded text goes through
// OutsideText::visible() because it comes from a file.
QString bothForms(const std::string& domain) {
    return QString::fromStdString(TF("%1$@ (%2$@)", OutsideText::visible(QString::fromStdString(TrustedRows::decoded(domain)))
                                                        .toStdString(),
                                     domain));
}

Alert importAlert(int count, const QString& fileName, const std::vector<std::string>& punycode, bool overWindow) {
    Alert alert;
    alert.style = Alert::Style::warning;
    const std::string name = OutsideText::visible(fileName).toStdString();
    alert.message = count == 1 ? QString::fromStdString(TF("Add 1 trusted site from %@?", name))
                               : QString::fromStdString(TF("Add %1$d trusted sites from %2$@?",
                                                           static_cast<long long>(count), name));
    alert.informativeText = text("Links from trusted sites skip the look-alike and other heuristic checks. Add them "
                                 "only if you trust every site on this list.");
    alert.buttons = {text("Add Sites"), text("Cancel")};
    // Return and Escape both cancel, so a stray key press adds nothing.
    alert.returnButton = cancelButton;
    alert.escapeButton = cancelButton;
    alert.modality = overWindow ? Alert::Modality::window : Alert::Modality::application;
    if (!punycode.empty()) {
        alert.informativeText += QStringLiteral("\n\n") +
                                 QString::fromStdString(TP("%d of them use non-Latin letters, which can imitate other sites:",
                                                           static_cast<long long>(punycode.size())));
        QStringList lines;
        for (const std::string& domain : punycode) lines << bothForms(domain);
        // Created without a parent; alert.accessory carries the pointer out of this function.
        auto* list = new QPlainTextEdit;
        list->setObjectName(QStringLiteral("punycodeList"));
        list->setReadOnly(true);
        list->setPlainText(lines.join(QLatin1Char('\n')));
        // Without wrapping each domain takes exactly one line, which the height below counts on.
        list->setLineWrapMode(QPlainTextEdit::NoWrap);
        list->setAccessibleName(text("Sites that use non-Latin letters"));
        list->setFont(Fonts::system(12));
        // Up to six lines are shown at once; a longer list scrolls.
        const int shown = int(std::min<std::size_t>(punycode.size(), 6));
        const QFontMetrics metrics(list->font());
        // With a line spacing of 16, a margin of 4 and a frame of 1, three domains give 18 * 3 + 8
        // + 2 + 8 = 72 pixels; ten count as six and give 126.
        list->setFixedHeight((metrics.lineSpacing() + 2) * shown + int(2 * list->document()->documentMargin()) +
                             2 * list->frameWidth() + 8);
        alert.accessory = list;
    }
    return alert;
}

}  // namespace gw::TrustedSitesQuestion
