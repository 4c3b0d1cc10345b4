#include "engine/Localization.h"

#include <gtest/gtest.h>

#include <string>

namespace gw::engine {
namespace {

std::string reordering(std::string_view english) {
    if (english == "This is not %@ — the site is %@.") return "Die Seite %2$@ ist nicht %1$@.";
    return std::string(english);
}

class EngineLocalization : public ::testing::Test {
protected:
    void TearDown() override { setTranslator(nullptr); }
};

TEST_F(EngineLocalization, FormatsPlaceholders) {
    EXPECT_EQ(TF("Goes to %@.", {"evil.test"}), "Goes to evil.test.");
    EXPECT_EQ(TF("%@ and %@", {"a", "b"}), "a and b");
    EXPECT_EQ(TF("%2$@ before %1$@", {"a", "b"}), "b before a");
    EXPECT_EQ(TF("100%% of %@", {"it"}), "100% of it");
    EXPECT_EQ(TF("%@ %@", {"only"}), "only %@");        // a missing argument leaves the placeholder
    EXPECT_EQ(TF("%3$@ %d %", {"a"}), "%3$@ %d %");     // unknown or unmatched sequences stay
    EXPECT_EQ(TF("“%@”", {"%@%1$@"}), "“%@%1$@”");      // arguments are not read as placeholders
    EXPECT_EQ(TF("no placeholders", {"x"}), "no placeholders");
}

TEST_F(EngineLocalization, FormatsAfterTranslation) {
    EXPECT_EQ(T("This is not %@ — the site is %@."), "This is not %@ — the site is %@.");
    setTranslator(&reordering);
    EXPECT_EQ(TF("This is not %@ — the site is %@.", {"paypal.com", "evil.test"}),
              "Die Seite evil.test ist nicht paypal.com.");
    EXPECT_EQ(TF("Untranslated %@", {"x"}), "Untranslated x");
    setTranslator(nullptr);
    EXPECT_EQ(TF("This is not %@ — the site is %@.", {"a", "b"}), "This is not a — the site is b.");
}

}  // namespace
}  // namespace gw::engine
