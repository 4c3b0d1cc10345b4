// The question asked before an import adds anything: "Add 37 trusted sites from list.txt?" with
// Cancel the default. A trusted domain bypasses the look-alike checks, so every domain with a
// punycode label is listed in its Unicode and its ASCII form, marked as using non-Latin letters.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "ui/kit/Alerts.h"

namespace gw {

namespace TrustedSitesQuestion {

inline constexpr int addButton = 0;
inline constexpr int cancelButton = 1;

// The line of one punycode domain: "münchen.de (xn--mnchen-3ya.de)", hidden characters visible.
QString bothForms(const std::string& domain);

// The alert; `punycode` are the domains to add that have punycode labels (listed in an accessory).
Alert importAlert(int count, const QString& fileName, const std::vector<std::string>& punycode, bool overWindow);

}  // namespace TrustedSitesQuestion

}  // namespace gw
