// The bytes of the application's own small picture files (the symbols' and the brand's SVGs, the
// status icon). Read from the files as they are, until the files are kept: from then on, for the
// life of the process, the kept bytes are read. The uninstall keeps them before it removes the
// installed files, so its own alerts, the main window and the tray still draw. Main thread only.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <optional>

namespace gw::ResourceBytes {

// The file's bytes: those kept, else read now (a regular file of at most 1 MiB, never through a
// link); nothing when it cannot be read.
std::optional<QByteArray> read(const std::filesystem::path& file);
// Reads and keeps every such file in `folder` and the folders below it (at most 4,096 files).
void keep(const std::filesystem::path& folder);
// Forgets what was kept (tests).
void clear();

}  // namespace gw::ResourceBytes
