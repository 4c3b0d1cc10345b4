// The one trimming rule of the search and add fields: tabs and every Unicode space separator
// around the text go, everything inside stays.
#include <gtest/gtest.h>

#include "ui/kit/FieldText.h"

namespace gw {
namespace {

TEST(FieldText, TrimsTabsAndEverySpaceSeparatorAroundTheTextOnly) {
    struct Case {
        const char16_t* typed;
        const char16_t* meant;
    };
    const Case cases[] = {
        {u"", u""},
        {u" \t ", u""},
        {u"example.com", u"example.com"},
        {u"  example.com\t", u"example.com"},
        {u"\u00A0example.com\u00A0", u"example.com"},     // no-break spaces from a web page
        {u"\u3000\u2009mail\u202F", u"mail"},             // ideographic, thin and narrow no-break spaces
        {u"two words", u"two words"},                     // inner spaces are part of the query
        {u" a\u00A0b ", u"a\u00A0b"},
        {u"\u200Bexample.com", u"\u200Bexample.com"},     // a zero-width space is not a space separator
        {u"\nexample.com", u"\nexample.com"},             // nor is a line break
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FieldText::trimmedSpacesAndTabs(QString::fromUtf16(c.typed)), QString::fromUtf16(c.meant))
            << QString::fromUtf16(c.typed).toStdString();
    }
}

}  // namespace
}  // namespace gw
