// A complete wire report of a clean visit, written out by hand: no findings, the twelve mandatory
// stages complete, "no named indicators", and evidence of a complete visit over valid TLS.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace gw::test {

// Only the code and status vary. Time, provenance and analyzer version are the same for each stage
// built here, so a test that needs another value changes the returned object.
inline nlohmann::json stageJSON(const std::string& code, const std::string& status = "complete") {
    return {{"code", code}, {"status", status}, {"at", "2026-12-14T10:00:01Z"}, {"provenance", "browser_cell"},
            {"analyzer_version", "v1"}};
}

// Parses the text on each call, so a caller can alter its report without touching another test's.
// Several values depend on each other and must be changed together: screenshot_artifact_id repeats
// the id of the one artifact, final_url repeats the url of the last redirect, and the host in the
// DNS, TLS, form and origin entries is the host of that URL. The ttl_seconds of 4294967295 is the
// largest unsigned 32-bit number, so a reader that keeps it in a signed 32-bit field cannot hold
// it.
inline nlohmann::json cleanReportJSON() {
    auto report = nlohmann::json::parse(R"({
      "version": "deep_inspection.v1",
      "run_status": "complete",
      "contact_state": "contact_observed",
      "assessment": "no_named_indicators_observed_in_this_visit",
      "stages": [],
      "limitations": [],
      "findings": [],
      "observations": [
        {"code": "security_headers_observed", "evidence_refs": ["evidence:final_response"], "stage_refs": ["response_headers"]}
      ],
      "evidence": {
        "redirects": [
          {"url": "http://example.com/", "kind": "initial", "status": 301},
          {"url": "https://www.example.com/", "kind": "server_redirect", "status": 200}
        ],
        "final_url": "https://www.example.com/",
        "dns_resolutions": [
          {"hostname": "www.example.com", "answers": [{"address": "93.184.216.34", "ttl_seconds": 4294967295}]}
        ],
        "tls_connections": [
          {"origin": "https://www.example.com:443", "status": "valid", "protocol": "TLSv1.3",
           "subject": "CN=www.example.com", "issuer": "CN=Example CA", "dns_names": ["www.example.com"],
           "not_before": "2026-01-01T00:00:00Z", "not_after": "2027-01-01T00:00:00Z"}
        ],
        "final_response": {
          "status": 200, "content_type": "text/html",
          "security_headers": {
            "content_security_policy": "present", "frame_protection": "csp_frame_ancestors",
            "strict_transport_security": true, "referrer_policy": true, "permissions_policy": false,
            "x_content_type_options": true, "cross_origin_opener_policy": false, "cross_origin_embedder_policy": false
          }
        },
        "page": {
          "render_status": "rendered", "title": "Example Domain", "language": "en", "brand_claims": [],
          "dom_analyzed": true, "visible_text_analyzed": true, "ocr_analyzed": true, "frames_analyzed": true
        },
        "forms_analyzed": true,
        "forms": [{"field_kinds": ["password"], "action_origin": "https://www.example.com", "declared_method": "post"}],
        "contacted_origins": [
          {"origin": "https://www.example.com", "resource_types": ["document", "script"], "request_count": 4,
           "transferred_bytes": 52344}
        ],
        "behavior_analysis": {"analyzed": true, "codes": []},
        "download_analysis": {"analyzed": true, "attempts": [
          {"name": "setup.exe", "media_type": "application/octet-stream", "bytes": 1024,
           "sha256": "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU", "disposition": "blocked"}
        ]},
        "screenshot_artifact_id": "AAECAwQFBgcICQoLDA0ODw"
      },
      "artifacts": [
        {"id": "AAECAwQFBgcICQoLDA0ODw", "media_type": "image/png",
         "sha256": "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU", "bytes": 2048}
      ]
    })");
    // The literal leaves stages empty and this list fills it. The observation above cites
    // response_headers in its stage_refs, so dropping that code here would leave a reference to a
    // stage that is not in the report.
    for (const char* code : {"dns", "tls", "navigation", "response_headers", "render", "dom_text", "ocr", "forms",
                             "network", "behavior", "downloads", "screenshot"}) {
        // Appending keeps the order of the list, so dns is at index 0 and screenshot at index 11.
        report["stages"].push_back(stageJSON(code));
    }
    return report;
}

}  // namespace gw::test
