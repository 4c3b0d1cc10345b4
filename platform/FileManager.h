// Shows a file in the desktop's file manager through the freedesktop file-manager interface
// (org.freedesktop.FileManager1 ShowItems on the session bus).
#pragma once

#include <filesystem>
#include <functional>

namespace gw::FileManager {

// Asks the file manager to show `file` selected in its folder and returns at once. `unanswered`
// runs on the main thread when there is no session bus or no file manager answers (within five
// seconds), so the caller can open the folder another way.
void showItem(const std::filesystem::path& file, std::function<void()> unanswered);

}  // namespace gw::FileManager
