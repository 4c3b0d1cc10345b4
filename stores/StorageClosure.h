// The end of every write of Glintwatch's own files, for the uninstaller: once closed (after the
// services have stopped for the removal), the private-file writer and the user defaults refuse to
// write, so a late save (a trusted site added from a hold window, the settings, a window's frame)
// cannot create the folders again that the uninstaller is removing. Never opened again.
#pragma once

namespace gw {

class StorageClosure {
public:
    StorageClosure() = delete;

    static void closeForRemoval();
    static bool isClosed();

    // Tests: open again.
    static void resetForTesting();
};

}  // namespace gw
