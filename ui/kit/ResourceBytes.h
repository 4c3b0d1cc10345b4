// The bytes of the application's own small picture files (the symbols' and the brand's SVGs, the
// status icon), read once and kept for the life of the process. Windows that stay open draw from
// them whatever happens to the installed files: the uninstall removes those while its own alerts,
// the main window and the tray are still on screen. Main thread only.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <optional>

namespace gw::ResourceBytes {

// The file's bytes: those kept, else read now (a regular file of at most 1 MiB, never through a
// link) and kept; nothing when it cannot be read.
std::optional<QByteArray> read(const std::filesystem::path& file);
// Reads and keeps every such file in `folder` and the folders below it (at most 4,096 files).
void keep(const std::filesystem::path& folder);
// Forgets what was kept (tests).
void clear();

}  // namespace gw::ResourceBytes
