// Once closed for the removal, no store writes: nothing can create the removed folders again.
#include "stores/StorageClosure.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "engine/PublicSuffixList.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/UserDefaults.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

struct ReopenAfterwards {
    ~ReopenAfterwards() { StorageClosure::resetForTesting(); }
};

TEST(StorageClosure, EveryStoreRefusesWritesOnceClosed) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path data = fs::path(folder.path().toStdString()) / "data/Glintwatch";
    const fs::path config = fs::path(folder.path().toStdString()) / "config/Glintwatch";
    ReopenAfterwards reopen;

    // Before: writes work.
    ASSERT_EQ(PrivateFile::write("{}", data / "probe.json"), std::nullopt);
    fs::remove_all(data.parent_path());

    UserDefaults defaults(config / "Glintwatch.conf");
    StorageClosure::closeForRemoval();
    EXPECT_TRUE(StorageClosure::isClosed());

    EXPECT_EQ(PrivateFile::write("{}", data / "settings.json"), Error::posix(EROFS));
    EXPECT_FALSE(Settings{}.save(data / "settings.json", PrivateFileIO::live()));
    TrustList trust(PublicSuffixList::fallback(), data / "trusted-domains.json", PrivateFileIO::live(),
                    false);
    EXPECT_EQ(trust.add("example.com").kind, TrustList::AddResult::Kind::failed);
    UniqueFd fd;
    EXPECT_EQ(PrivateFile::openPrivateFolder(data / "logs", fd), Error::posix(EROFS));

    defaults.setBytes(UserDefaults::mainWindowKey, "frame");
    defaults.setBool(UserDefaults::dashboardVisitedKey, true);
    EXPECT_FALSE(defaults.sync());

    EXPECT_FALSE(fs::exists(data.parent_path()));
    EXPECT_FALSE(fs::exists(config.parent_path()));
}

}  // namespace
}  // namespace gw
