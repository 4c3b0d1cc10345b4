// Fuzz target for link parsing, dissection and redaction. Beyond not crashing it checks that every
// way of parsing gives one answer (the full parse, the host-only parse, and uriparser splitting
// every authority), that a parsed link's serialised URL parses again to the same link parts, and
// that redaction is stable: a redacted text redacts to itself ("[web link]" becomes "[invalid web
// link]", which is stable).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/DissectedURL.h"
#include "engine/PublicSuffixList.h"
#include "engine/URLPrivacy.h"
#include "engine/WebURL.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "web_url: %s for input of %zu bytes: ", what, input.size());
    std::fwrite(input.data(), 1, input.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

void checkParse(std::string_view text) {
    const auto link = gw::WebURL::parse(text);
    // A plain-name authority is read without uriparser: uriparser must give the same link, and
    // the host-only parse the same host, for every text, refused or not.
    if (gw::WebURL::parseThroughURIParser(text) != link) fail("parse differs from uriparser's split", text);
    const auto host = gw::WebURL::parseHost(text);
    if (host.has_value() != link.has_value()) fail("host parse and full parse disagree", text);
    if (!link) return;
    if (host->host != link->host || host->displayHost != link->displayHost) fail("host parse gives another host", text);
    if (link->original != text) fail("original differs from the input", text);
    if (link->scheme != "http" && link->scheme != "https") fail("unexpected scheme", text);
    if (link->host.empty() || link->url.size() > gw::WebURL::maxBytes) fail("bad host or url size", text);

    const auto again = gw::WebURL::parse(link->url);
    if (!again) fail("serialised URL refused", text);
    if (again->url != link->url || again->scheme != link->scheme || again->host != link->host ||
        again->displayHost != link->displayHost || again->user != link->user ||
        again->password != link->password || again->path != link->path || again->query != link->query ||
        again->fragment != link->fragment) {
        fail("serialised URL parses to another link", text);
    }

    const auto dissected = gw::DissectedURL::dissect(*link, gw::PublicSuffixList::fallback());
    if (dissected.host != link->host || dissected.hostLabels.empty()) fail("dissection lost the host", text);
    if (dissected.isIPHost && dissected.registrableDomain) fail("IP host with a registrable domain", text);
    // The embedded-destination check relies on both: the host is canonical as it stands, and its
    // registrable domain ends it at a label boundary.
    if (gw::DissectedURL::canonicalASCIIHost(link->host) != link->host) fail("host not canonical as it stands", text);
    if (const auto& domain = dissected.registrableDomain) {
        const std::string_view host = link->host;
        if (!host.ends_with(*domain) ||
            (host.size() != domain->size() && host[host.size() - domain->size() - 1] != '.')) {
            fail("registrable domain does not end the host", text);
        }
    }
}

void checkRedaction(std::string_view text) {
    const std::string once = gw::URLPrivacy::redactedForStorage(text);
    const std::string twice = gw::URLPrivacy::redactedForStorage(once);
    const std::string_view expected =
        once == gw::URLPrivacy::webLinkPlaceholder ? gw::URLPrivacy::invalidLinkPlaceholder : std::string_view(once);
    if (twice != expected) fail("redaction is not stable", text);
    const auto domain = gw::URLPrivacy::publicRegistrableDomain(text);
    if (domain != gw::URLPrivacy::publicRegistrableDomain(once)) fail("redacted text answers another domain", text);
    if (domain && once.find("://" + *domain + "/") == std::string::npos) fail("domain missing from redaction", text);
}

void check(std::string_view text) {
    checkParse(text);
    checkRedaction(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    // Random bytes rarely form a scheme and authority; also try them behind one.
    check("https://" + std::string(input));
    check("http://a.example.co.uk/" + std::string(input));
    return 0;
}
