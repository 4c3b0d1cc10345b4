#include "stores/UserDefaults.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/AppPaths.h"
#include "stores/StorageClosure.h"

namespace gw {

namespace {

QString qKey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

}  // namespace

UserDefaults::UserDefaults() : UserDefaults(standardFile()) {}

UserDefaults::UserDefaults(const std::filesystem::path& file)
    : file_(file), settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() {
    // Once removal has begun, QSettings must not write what it still holds on its way out (that
    // would create the configuration folder again): it is let go without being destroyed.
    if (StorageClosure::isClosed()) (void)settings_.release();
}

std::filesystem::path UserDefaults::standardFile() { return AppPaths::config() / "Glintwatch.conf"; }

bool UserDefaults::boolValue(std::string_view key) const {
    const QVariant value = settings_->value(qKey(key));
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // The INI file keeps Booleans as the words true and false.
    return value.typeId() == QMetaType::QString && value.toString() == QLatin1String("true");
}

void UserDefaults::setBool(std::string_view key, bool value) {
    if (StorageClosure::isClosed()) return;
    settings_->setValue(qKey(key), value);
}

std::optional<std::string> UserDefaults::bytesValue(std::string_view key) const {
    const QVariant value = settings_->value(qKey(key));
    if (!value.isValid()) return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void UserDefaults::setBytes(std::string_view key, std::string_view bytes) {
    if (StorageClosure::isClosed()) return;
    settings_->setValue(qKey(key), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::optional<std::vector<std::string>> UserDefaults::stringList(std::string_view key) const {
    const QVariant value = settings_->value(qKey(key));
    if (!value.isValid()) return std::nullopt;
    std::vector<std::string> list;
    for (const QString& item : value.toStringList()) list.push_back(item.toStdString());
    return list;
}

void UserDefaults::setStringList(std::string_view key, const std::vector<std::string>& values) {
    if (StorageClosure::isClosed()) return;
    QStringList list;
    for (const std::string& item : values) list.append(QString::fromStdString(item));
    settings_->setValue(qKey(key), list);
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
    const QVariant value = settings_->value(qKey(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    if (StorageClosure::isClosed()) return;
    settings_->setValue(qKey(key), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

bool UserDefaults::contains(std::string_view key) const { return settings_->contains(qKey(key)); }

void UserDefaults::remove(std::string_view key) {
    if (StorageClosure::isClosed()) return;
    settings_->remove(qKey(key));
}

std::optional<std::string> UserDefaults::languageOverride() const {
    const auto list = stringList(languagesKey);
    if (!list || list->empty() || list->front().empty()) return std::nullopt;
    return list->front();
}

void UserDefaults::setLanguageOverride(const std::optional<std::string>& language) {
    if (language && !language->empty()) {
        setStringList(languagesKey, {*language});
    } else {
        remove(languagesKey);
    }
}

bool UserDefaults::sync() {
    if (StorageClosure::isClosed()) return false;
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace gw
