#include "stores/NetworkDisclosure.h"

#include "stores/Localization.h"

namespace gw::NetworkDisclosure {

std::vector<NetworkDisclosureItem> items() {
    return {
        {"exclamationmark.bubble", T("Problem report"),
         T("A problem report — only when you send one, and only the email, description, diagnostics, and optional "
           "log content previewed in that window."),
         {"email", "description", "diagnostics", "log_tail"}},
        // The updater only reads the signed feed (two plain downloads); it never fetches a package.
        {"arrow.down.circle", T("App updates"),
         T("Update checks — a plain download of the signed update feed and its signature, once a day while automatic "
           "checks are on and whenever you check; nothing about you, this computer or your links is sent. Glintwatch "
           "never downloads or installs an update itself."),
         {}},
        {"shield", T("Threat-data updates"),
         T("Threat data is signed public threat lists; these downloads carry no link and nothing that identifies you "
           "or this computer."),
         {}},
        {"cloud", T("Cloud Check"),
         T("A Cloud Check sends only the canonical public registrable domain, such as example.com. The full link, "
           "subdomains, path, query, fragment, user information, your name and your email address stay on this "
           "computer."),
         {"registrable_domain"}},
    };
}

}  // namespace gw::NetworkDisclosure
