#include "stores/Product.h"

#include <gtest/gtest.h>

#include <QUrl>

#include "BuildConfig.h"
#include "stores/NetworkDisclosure.h"

namespace gw {
namespace {

QUrl url(const std::string& text) { return QUrl(QString::fromStdString(text), QUrl::StrictMode); }

TEST(Product, SiteIsAnHttpsOriginFromTheBuild) {
    const QUrl site = url(Product::siteURL());
    ASSERT_TRUE(site.isValid());
    EXPECT_EQ(site.scheme(), "https");
    EXPECT_FALSE(site.host().isEmpty());
    EXPECT_TRUE(site.path().isEmpty());
    EXPECT_EQ(Product::siteURL().rfind(build::productSiteURL, 0), 0u);
}

TEST(Product, EveryAddressSharesTheSiteOrigin) {
    const QUrl site = url(Product::siteURL());
    const struct {
        const std::string& address;
        const char* path;
    } pages[] = {
        {Product::supportURL(), "/support"},      {Product::contactURL(), "/contact"},
        {Product::honestyURL(), "/how-it-works"}, {Product::privacyURL(), "/privacy-notice"},
        {Product::termsURL(), "/terms"},          {Product::changelogURL(), "/changelog"},
    };
    for (const auto& page : pages) {
        const QUrl address = url(page.address);
        ASSERT_TRUE(address.isValid()) << page.address;
        EXPECT_EQ(address.scheme(), site.scheme()) << page.address;
        EXPECT_EQ(address.host(), site.host()) << page.address;
        EXPECT_EQ(address.port(443), site.port(443)) << page.address;
        EXPECT_EQ(address.path(), page.path) << page.address;
    }
    EXPECT_EQ(url(Product::honestyURL()).fragment(), "honesty");
}

TEST(Product, ReportFieldOrder) {
    const std::vector<std::string_view> expected = {"app",           "macos",          "mac_model", "default_handler",
                                                    "target_browser", "threat_data", "locale"};
    EXPECT_EQ(std::vector<std::string_view>(Product::reportFieldOrder.begin(), Product::reportFieldOrder.end()),
              expected);
}

TEST(NetworkDisclosure, FourItemsInOrder) {
    const auto items = NetworkDisclosure::items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].shortName, "Problem report");
    EXPECT_EQ(items[0].bodyFields, (std::set<std::string>{"email", "description", "diagnostics", "log_tail"}));
    EXPECT_EQ(items[1].shortName, "App updates");
    EXPECT_TRUE(items[1].bodyFields.empty());
    EXPECT_EQ(items[2].shortName, "Threat-data updates");
    EXPECT_TRUE(items[2].bodyFields.empty());
    EXPECT_EQ(items[3].shortName, "Cloud Check");
    EXPECT_EQ(items[3].bodyFields, std::set<std::string>{"registrable_domain"});
    EXPECT_EQ(items[0].symbol, "exclamationmark.bubble");
    EXPECT_EQ(items[3].symbol, "cloud");
    for (const auto& item : items) EXPECT_FALSE(item.detail.empty());
    EXPECT_EQ(NetworkDisclosure::items(), items);
}

}  // namespace
}  // namespace gw
