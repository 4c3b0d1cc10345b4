#include "ui/main/TrustedSitesQuestion.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "stores/Localization.h"
#include "ui/kit/OutsideText.h"
#include "ui/main/MainWindowViews.h"
#include "ui/kit/Theme.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/main/TrustedRows.h"

namespace gw::TrustedSitesQuestion {

namespace {

QString text(std::string_view english) { return QString::fromStdString(T(english)); }

}  // namespace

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
    alert.returnButton = cancelButton;
    alert.escapeButton = cancelButton;
    alert.modality = overWindow ? Alert::Modality::window : Alert::Modality::application;
    if (!punycode.empty()) {
        auto* accessory = new QWidget;
        auto* stack = new QVBoxLayout(accessory);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        stack->addWidget(wrappingLabel(
            QString::fromStdString(TP("%d of them use non-Latin letters, which can imitate other sites:",
                                      static_cast<long long>(punycode.size()))),
            12, Theme::warningText, 380));
        QStringList lines;
        for (const std::string& domain : punycode) lines << bothForms(domain);
        auto* list = new QPlainTextEdit;
        list->setObjectName(QStringLiteral("punycodeList"));
        list->setReadOnly(true);
        list->setPlainText(lines.join(QLatin1Char('\n')));
        list->setLineWrapMode(QPlainTextEdit::NoWrap);
        list->setAccessibleName(text("Sites that use non-Latin letters"));
        const int shown = int(std::min<std::size_t>(punycode.size(), 6));
        list->setFixedHeight(list->fontMetrics().lineSpacing() * shown + 16);
        stack->addWidget(list);
        alert.accessory = accessory;
    }
    return alert;
}

}  // namespace gw::TrustedSitesQuestion
