// The Cloud Check request reader, case by case: the domain it reads or the exact refusal (status,
// code and message) for each way a body can be out of form.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "services/site/SiteRequests.h"

namespace gw::services::site {
namespace {

// Feeds bodies straight to the Cloud Check reader, with no site running, and compares what comes
// back with a domain or with one of three complete refusals. The table shows an order of
// judgement: the whole body must first be strict JSON, then hold the one member, and then the
// value is judged. So an unreadable number in an extra member counts as not strict, not as an
// extra member.
const SiteRefusal notStrict{400, "bad_request", "The body is not one strict JSON object."};
// Same status and code as notStrict; the message alone tells them apart.
const SiteRefusal notOnlyDomain{400, "bad_request", "The body must hold registrable_domain only."};
// Also the answer when the value is not a string, such as 5 or null: the body was readable, so it
// is 422.
const SiteRefusal notADomain{422, "invalid_domain", "registrable_domain is not a canonical registrable domain."};

// nested(2) is [[]]. The surrounding object adds a level, so nested(17) makes 18 and is not
// strict, while nested(16) makes 17 and is refused just for the extra member.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

TEST(SiteRequests, ACloudCheckRequestIsReadStrictly) {
    // The expected value is a domain or a refusal in one type, so a single comparison serves all
    // rows.
    struct Case {
        std::string body;
        SiteReading<std::string> expected;
    };
    const Case cases[] = {
        {R"({"registrable_domain":"dated.example"})", std::string("dated.example")},
        {" \r\n\t{ \"registrable_domain\" :\n\"dated.example\" }\n ", std::string("dated.example")},
        // Escapes are decoded before the name and the domain are judged.
        {R"({"registrable\u005fdomain":"dated.example"})", std::string("dated.example")},
        {R"({"registrable_domain":"dated\u002eexample"})", std::string("dated.example")},
        {R"({"registrable_domain":"xn--mnchen-3ya.de"})", std::string("xn--mnchen-3ya.de")},
        {R"({"registrable_domain":"a-b.co.uk"})", std::string("a-b.co.uk")},
        // Not a canonical registrable domain.
        {R"({"registrable_domain":"Example.com"})", notADomain},
        {R"({"registrable_domain":"\u0045xample.com"})", notADomain},
        {R"({"registrable_domain":"www.example.co.uk"})", notADomain},
        {R"({"registrable_domain":"192.168.1.1"})", notADomain},
        {R"({"registrable_domain":"com"})", notADomain},
        {R"({"registrable_domain":"example.com."})", notADomain},
        {R"({"registrable_domain":".example.com"})", notADomain},
        {R"({"registrable_domain":""})", notADomain},
        {R"({"registrable_domain":"exa\"mple.com"})", notADomain},
        {R"({"registrable_domain":"exa\\mple.com"})", notADomain},
        {R"({"registrable_domain":"exa\u0000mple.com"})", notADomain},
        {"{\"registrable_domain\":\"ex\xc3\xa4mple.com\"}", notADomain},
        {R"({"registrable_domain":5})", notADomain},
        {R"({"registrable_domain":null})", notADomain},
        {R"({"registrable_domain":true})", notADomain},
        {R"({"registrable_domain":["example.com"]})", notADomain},
        {R"({"registrable_domain":{"name":"example.com"}})", notADomain},
        {R"({"registrable_domain":"a.)" + std::string(250, 'b') + R"("})", notADomain},
        // Other members, or none.
        {R"({"registrable_domain":"example.com","link":"https://example.com/x"})", notOnlyDomain},
        {R"({"link":"https://example.com/x","registrable_domain":"example.com"})", notOnlyDomain},
        {R"({"domain":"example.com"})", notOnlyDomain},
        {R"({"Registrable_domain":"example.com"})", notOnlyDomain},
        {"{}", notOnlyDomain},
        {R"({"registrable_domain":"example.com","x":1})", notOnlyDomain},
        // Not one strict JSON object.
        {R"({"registrable_domain":"example.com","registrable_domain":"example.com"})", notStrict},
        {R"({"registrable_domain":"example.com","registrable\u005fdomain":"example.com"})", notStrict},
        {"{\"caf\xc3\xa9\":\"a.com\",\"cafe\xcc\x81\":\"a.com\"}", notStrict},
        {"not json", notStrict},
        {"", notStrict},
        {"[]", notStrict},
        {R"("example.com")", notStrict},
        {R"({"registrable_domain":"example.com"} x)", notStrict},
        {R"({"registrable_domain":"example.com"}{})", notStrict},
        {R"({"registrable_domain":"example.com",})", notStrict},
        {R"({"registrable_domain":'example.com'})", notStrict},
        {"{\"registrable_domain\":\"exa\tmple.com\"}", notStrict},
        {R"({"registrable_domain":"exa\xmple.com"})", notStrict},
        {R"({"registrable_domain":"\ud800.com"})", notStrict},
        {R"({"registrable_domain":1e99999})", notStrict},
        {R"({"registrable_domain":"example.com","x":1e99999})", notStrict},
        {R"({"registrable_domain":01})", notStrict},
        {R"({"registrable_domain":"example.com","x":)" + nested(17) + "}", notStrict},
        {R"({"registrable_domain":"example.com","x":)" + nested(16) + "}", notOnlyDomain},
        {R"({"registrable_domain":"example.com")", notStrict},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readCloudCheckRequest(c.body), c.expected) << c.body;
    }
}

}  // namespace
}  // namespace gw::services::site
