#include "ui/kit/FileDialogState.h"

#include <QSettings>
#include <QString>

#include "platform/AppPaths.h"
#include "stores/StorageClosure.h"

namespace gw::FileDialogState {

namespace {

// A folder that can never be made: the dialogs' settings then find no file to read and none can
// be written.
constexpr const char* nowhere = "/dev/null";

}  // namespace

std::filesystem::path folder() { return AppPaths::config(); }

void prepare() {
    // The dialogs ask for the user's "QtProject" settings in the default (native) format; only
    // that format's user path moves. Glintwatch's own settings name their file themselves.
    const QString path = StorageClosure::isClosed() ? QString::fromLatin1(nowhere)
                                                    : QString::fromStdString(folder().string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
}

}  // namespace gw::FileDialogState
