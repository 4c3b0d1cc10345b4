/*
 * Turns the head a browser sends its proxy into a checked ProxyRequest. http_parser runs over the
 * text and its callbacks gather the target and headers into a Head; parseProxyRequest then splits
 * the target into scheme, host and port. A tunnel is finished there, while for a plain request a
 * new head is written from the parsed pieces, not copied from the input. Any check that fails
 * gives nullopt, never a partly filled request.
 */
#include "services/scanner/ProxyRequest.h"

#include "services/scanner/ScannerText.h"

#include <http_parser.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace gw::scanner {

namespace {

// Reached by the callbacks through parser->data. The parser may hand over one name, value or
// target in several pieces, which is why they append.
struct Head {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool complete = false;
};

int onURL(http_parser* parser, const char* at, std::size_t length) {
    auto* head = static_cast<Head*>(parser->data);
    if (head->target.size() + length > maxProxyHeadBytes)
        return 1;
    head->target.append(at, length);
    return 0;
}
int onHeaderField(http_parser* parser, const char* at, std::size_t length) {
    auto* head = static_cast<Head*>(parser->data);
    if (head->headers.empty() || !head->headers.back().second.empty()) {
        // A 129th header returns nonzero, which stops the parser before complete is set, so the
        // request is refused rather than passed on with headers left out.
        if (head->headers.size() >= 128)
            return 1;
        head->headers.emplace_back();
    }
    head->headers.back().first.append(at, length);
    return 0;
}
int onHeaderValue(http_parser* parser, const char* at, std::size_t length) {
    auto* head = static_cast<Head*>(parser->data);
    if (head->headers.empty())
        return 1;
    head->headers.back().second.append(at, length);
    return 0;
}
int onHeadersComplete(http_parser* parser) {
    static_cast<Head*>(parser->data)->complete = true;
    return 2;  // no body is read here: whatever follows the head is relayed as it is
}

bool isToken(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c > 32 && c < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
    });
}

bool isFieldValue(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == '\t' || (c >= 32 && c != 127); });
}

}  // namespace

std::optional<ProxyRequest> parseProxyRequest(std::string_view text) {
    // The length is tested before substr, as size() - 4 would wrap round on a shorter text.
    if (text.size() > maxProxyHeadBytes || text.size() < 4 || text.substr(text.size() - 4) != "\r\n\r\n")
        return std::nullopt;
    Head head;
    http_parser parser;
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &head;
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_url = onURL;
    settings.on_header_field = onHeaderField;
    settings.on_header_value = onHeaderValue;
    settings.on_headers_complete = onHeadersComplete;
    http_parser_execute(&parser, &settings, text.data(), text.size());
    // No error is not enough: a text of two bare line ends parses without one, yet never completes
    // a head. The headers-complete error is let through because the callback has by then seen the
    // whole head.
    if (!head.complete || (HTTP_PARSER_ERRNO(&parser) != HPE_OK && HTTP_PARSER_ERRNO(&parser) != HPE_CB_headers_complete))
        return std::nullopt;
    const std::string method = http_method_str(static_cast<http_method>(parser.method));
    ProxyRequest request;
    request.tunnel = method == "CONNECT";
    http_parser_url url;
    http_parser_url_init(&url);
    // A CONNECT target is read as "host:443", any other as a full URL; "/path" alone has no host
    // and is refused.
    if (http_parser_parse_url(head.target.data(), head.target.size(), request.tunnel ? 1 : 0, &url) != 0 ||
        !(url.field_set & (1 << UF_HOST)))
        return std::nullopt;
    const auto field = [&](http_parser_url_fields which) {
        return (url.field_set & (1 << which)) ? head.target.substr(url.field_data[which].off, url.field_data[which].len)
                                              : std::string();
    };
    request.scheme = request.tunnel ? "https" : lowered(field(UF_SCHEMA));
    if (!request.tunnel && request.scheme != "http")
        return std::nullopt;
    request.host = lowered(field(UF_HOST));
    request.port = (url.field_set & (1 << UF_PORT)) ? url.port : (request.tunnel ? 443 : 80);
    if (request.host.empty() || request.port <= 0 || request.port > 65535 ||
        !std::all_of(request.host.begin(), request.host.end(), [](unsigned char c) { return c > 32 && c < 127; }))
        return std::nullopt;
    // A tunnel leaves upstreamHead empty, and its headers are not checked.
    if (request.tunnel)
        return request;
    std::string path = field(UF_PATH);
    if (path.empty())
        path = "/";
    if (url.field_set & (1 << UF_QUERY))
        path += "?" + field(UF_QUERY);
    request.upstreamHead = method + " " + path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : head.headers) {
        // A line break inside a name or value would begin a new line in the head written here.
        if (!isToken(name) || !isFieldValue(value))
            return std::nullopt;
        const std::string key = lowered(name);
        // Compared in lower case, so "Proxy-Connection" goes too; the browser's Connection must
        // not contradict the one added at the end.
        if (key.rfind("proxy-", 0) == 0 || key == "connection" || key == "keep-alive")
            continue;
        request.upstreamHead += name + ": " + value + "\r\n";
    }
    request.upstreamHead += "Connection: close\r\n\r\n";
    return request;
}

}  // namespace gw::scanner
