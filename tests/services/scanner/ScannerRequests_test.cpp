#include "services/scanner/ScannerRequests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace gw::scanner;
using nlohmann::json;

namespace {

const std::string job = "AAAAAAAAAAAAAAAAAAAAAA";
const std::string artifact = "BBBBBBBBBBBBBBBBBBBBBA";

json admission() {
    return {{"contract", "deep_inspection.v1"},
            {"grant", "header.claims.signature"},
            {"idempotency_key", "0f8fad5b-d9cb-469f-a165-70867728950e"},
            {"target_digest", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"},
            {"target_url", "https://example.com/login?next=%2F"}};
}

}  // namespace

TEST(ScannerRequests, JobRoutesNameTheirOperationAndIdentifiersExactly) {
    const struct {
        const char* method;
        std::string path;
        std::optional<JobOperation> expected;
    } cases[] = {
        {"GET", "/v1/jobs/" + job, JobOperation::status},
        {"DELETE", "/v1/jobs/" + job, JobOperation::remove},
        {"POST", "/v1/jobs/" + job + "/cancel", JobOperation::cancel},
        {"GET", "/v1/jobs/" + job + "/result", JobOperation::result},
        {"POST", "/v1/jobs/" + job + "/acknowledge", JobOperation::acknowledge},
        {"GET", "/v1/jobs/" + job + "/artifacts/" + artifact, JobOperation::artifact},
        {"POST", "/v1/jobs/" + job, std::nullopt},                      // wrong method
        {"GET", "/v1/jobs/" + job + "/", std::nullopt},                 // trailing slash
        {"GET", "/v1/jobs/" + job.substr(1), std::nullopt},            // 21 characters
        {"GET", "/v1/jobs/AAAAAAAAAAAAAAAAAAAAAB", std::nullopt},       // not the canonical form
        {"GET", "/v1/jobs/AAAAAAAAAAAAAAAAAAAA%3D", std::nullopt},      // escaped
        {"GET", "/v1/jobs/" + job + "/artifacts/", std::nullopt},
        {"GET", "/v1/jobs/" + job + "/artifacts/" + artifact + "/x", std::nullopt},
        {"GET", "/v1/jobs", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto route = parseJobRoute(c.method, c.path);
        ASSERT_EQ(route.has_value(), c.expected.has_value()) << c.method << " " << c.path;
        if (route) {
            EXPECT_EQ(route->operation, *c.expected) << c.path;
            EXPECT_EQ(route->jobID, job);
        }
    }
    EXPECT_EQ(parseJobRoute("GET", "/v1/jobs/" + job + "/artifacts/" + artifact)->artifactID, artifact);
}

TEST(ScannerRequests, TheAdmissionBodyHasExactlyItsFiveMembersInTheirForms) {
    const auto body = parseAdmissionBody(admission().dump());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->targetURL, "https://example.com/login?next=%2F");
    EXPECT_EQ(body->idempotencyKey, "0f8fad5b-d9cb-469f-a165-70867728950e");

    const struct {
        const char* name;
        void (*change)(json&);
    } refusals[] = {
        {"sixth member", [](json& b) { b["priority"] = "high"; }},
        {"missing grant", [](json& b) { b.erase("grant"); }},
        {"other contract", [](json& b) { b["contract"] = "deep_inspection.v2"; }},
        {"upper-case key", [](json& b) { b["idempotency_key"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }},
        {"version 1 key", [](json& b) { b["idempotency_key"] = "0f8fad5b-d9cb-169f-a165-70867728950e"; }},
        {"padded digest", [](json& b) { b["target_digest"] = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU="; }},
        {"digest of 31 bytes", [](json& b) { b["target_digest"] = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuA"; }},
        {"user information", [](json& b) { b["target_url"] = "https://user:pw@example.com/"; }},
        {"over-long address", [](json& b) { b["target_url"] = "https://example.com/" + std::string(16'400, 'a'); }},
        {"empty address", [](json& b) { b["target_url"] = ""; }},
        {"number grant", [](json& b) { b["grant"] = 7; }},
    };
    for (const auto& r : refusals) {
        json changed = admission();
        r.change(changed);
        EXPECT_FALSE(parseAdmissionBody(changed.dump())) << r.name;
    }
    const std::string text = admission().dump();
    EXPECT_FALSE(parseAdmissionBody(text.substr(0, text.size() - 1) + ",\"grant\":\"again\"}"));  // a repeated key
    EXPECT_FALSE(parseAdmissionBody("[]"));
    EXPECT_FALSE(parseAdmissionBody(std::string(maxAdmissionBodyBytes + 1, ' ')));
}

TEST(ScannerRequests, TheContractBodyIsExactlyOneMember) {
    EXPECT_TRUE(isContractBody(R"({"contract":"deep_inspection.v1"})"));
    EXPECT_TRUE(isContractBody(R"( {"contract": "deep_inspection.v1"} )"));
    EXPECT_FALSE(isContractBody(R"({"contract":"deep_inspection.v1","reason":"x"})"));
    EXPECT_FALSE(isContractBody(R"({"contract":"deep_inspection.v2"})"));
    EXPECT_FALSE(isContractBody(R"({"contract":"deep_inspection.v1","contract":"deep_inspection.v1"})"));
    EXPECT_FALSE(isContractBody(""));
    EXPECT_FALSE(isContractBody(R"({"contract":1})"));
}
