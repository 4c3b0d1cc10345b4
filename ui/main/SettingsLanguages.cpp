/*
 * Reads language codes out of file names and finds names to show for them, with no state between
 * calls. The listing passes each code through the tag check, so a stray file with the right prefix
 * adds no language, while the naming takes any string and can fall back to it.
 */
#include "ui/main/SettingsLanguages.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

#include "stores/Localization.h"

namespace gw {

bool SettingsLanguages::isLanguageTag(const std::string& code) {
    // Only the shape is checked, not whether the language exists: "zh-Hant-TW" passes as language,
    // script and region, "de_DE" fails on its underscore.
    static const QRegularExpression shape(
        QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z]{4})?(-([A-Za-z]{2}|[0-9]{3}))?(-([A-Za-z0-9]{5,8}|[0-9][A-Za-z0-9]{3}))*$"));
    return shape.match(QString::fromStdString(code)).hasMatch();
}

std::vector<std::string> SettingsLanguages::installed(const std::filesystem::path& translationsFolder) {
    const QString prefix = QStringLiteral("%1_").arg(QString::fromUtf8(L10n::tableName));
    const QDir folder(QString::fromStdString(translationsFolder.string()));
    std::vector<std::string> codes;
    for (const QString& name : folder.entryList({prefix + QStringLiteral("*.qm")}, QDir::Files, QDir::Name)) {
        // After the prefix, "pt_BR.qm" loses its last three characters and becomes "pt-BR"; a
        // second file giving the same code is skipped.
        QString code = name.mid(prefix.size());
        code.chop(3);
        code.replace(QLatin1Char('_'), QLatin1Char('-'));
        const std::string value = code.toStdString();
        if (isLanguageTag(value) && std::find(codes.begin(), codes.end(), value) == codes.end())
            codes.push_back(value);
    }
    return codes;
}

QString SettingsLanguages::displayName(const std::string& code) {
    const QLocale locale(QString::fromStdString(code));
    QString native;
    QString local;
    // A code Qt doesn't know yields the C locale; both names then stay empty and the code itself
    // is returned.
    if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage) {
        native = locale.nativeLanguageName();
        // Qt names languages in English only; the interface's own language names come from there.
        local = QLocale::languageToString(locale.language());
    }
    if (!native.isEmpty() && !local.isEmpty()) {
        if (native.compare(local, Qt::CaseInsensitive) == 0) return native;
        return QString::fromStdString(TF("%1$@ (%2$@)", native.toStdString(), local.toStdString()));
    }
    if (!native.isEmpty()) return native;
    if (!local.isEmpty()) return local;
    return QString::fromStdString(code);
}

}  // namespace gw
