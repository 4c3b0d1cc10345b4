// The Trusted Sites pane's rules for its rows: the search (which also finds the Unicode form of
// punycode labels), the two sort orders, and the preview of an import (which domains a text would
// add) that the pane's question shows before anything is added. Main thread.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stores/TrustList.h"
#include "ui/main/PagedTableCard.h"

namespace gw {

struct TrustedRows {
    // The domain with every "xn--" label decoded to Unicode (a label that does not decode stays).
    static std::string decoded(std::string_view domain);
    static bool hasPunycode(std::string_view domain);

    // The entries, in list order, whose domain contains the query (lower-cased), its ASCII form
    // when the query holds non-ASCII letters, or whose decoded form contains the query. An empty
    // query keeps every entry.
    static std::vector<TrustList::Entry> matching(const std::vector<TrustList::Entry>& entries, const QString& query);

    // "added": stable by date in the descriptor's direction. "domain": stable by the domain texts
    // compared case-insensitively with digits by value, in the descriptor's direction; equal
    // domains newer first. No descriptor, or another key: unchanged.
    static std::vector<TrustList::Entry> sorted(std::vector<TrustList::Entry> entries,
                                                const std::optional<SortDescriptor>& descriptor);

    // The domains an import of `text` into `list` would add, in file order (what
    // TrustList::importText adds, without writing anything).
    static std::vector<std::string> importPreview(const TrustList& list, std::string_view text);
};

}  // namespace gw
