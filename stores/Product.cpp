#include "stores/Product.h"

#include "BuildConfig.h"

namespace gw::Product {

namespace {

// The configured origin without any trailing "/", so that the fixed paths join it cleanly.
std::string origin() {
    std::string site = build::productSiteURL;
    while (!site.empty() && site.back() == '/') site.pop_back();
    return site;
}

}  // namespace

const std::string& siteURL() {
    static const std::string value = origin();
    return value;
}

#define GW_PRODUCT_PAGE(name, path)                          \
    const std::string& name() {                              \
        static const std::string value = siteURL() + (path); \
        return value;                                        \
    }

GW_PRODUCT_PAGE(supportURL, "/support")
GW_PRODUCT_PAGE(contactURL, "/contact")
GW_PRODUCT_PAGE(honestyURL, "/how-it-works#honesty")
GW_PRODUCT_PAGE(privacyURL, "/privacy-notice")
GW_PRODUCT_PAGE(termsURL, "/terms")
GW_PRODUCT_PAGE(changelogURL, "/changelog")

#undef GW_PRODUCT_PAGE

}  // namespace gw::Product
