#include "services/scanner/PageDownloads.h"

#include <algorithm>
#include <iterator>

#include "protocol/Base64.h"
#include "services/common/Digests.h"
#include "services/scanner/ScannerText.h"

namespace gw::scanner {

bool isPageHeldAddress(const std::string& url) {
    const std::string scheme = lowered(url.substr(0, url.find(':')));
    return url.find(':') != std::string::npos && (scheme == "blob" || scheme == "data");
}

std::string pageDownloadReadingScript(const std::string& url, std::int64_t maxBytes) {
    const std::string address = nlohmann::json(url).dump(-1, ' ', true);
    return R"JS((async () => {
  const response = await fetch()JS" + address + R"JS();
  const type = String(response.headers.get("content-type") || "");
  const declared = Number(response.headers.get("content-length") || -1);
  if (declared > )JS" + std::to_string(maxBytes) + R"JS() return {type, size: declared};
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (bytes.length > )JS" + std::to_string(maxBytes) + R"JS() return {type, size: bytes.length};
  let binary = "";
  for (let at = 0; at < bytes.length; at += 32768) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
  return {type, size: bytes.length, body: btoa(binary)};
})())JS";
}

bool takePageDownloadAnswer(const nlohmann::json& answer, DownloadRecord& download) {
    if (!answer.is_object())
        return false;
    if (answer.contains("type") && answer["type"].is_string()) {
        const std::string media = lowered(answer["type"].get<std::string>());
        download.mediaType = media.substr(0, media.find(';'));
    }
    if (answer.contains("size") && answer["size"].is_number_integer() && answer["size"].get<std::int64_t>() >= 0)
        download.bytes = answer["size"].get<std::int64_t>();
    if (!answer.contains("body") || !answer["body"].is_string())
        return false;
    const auto bytes = Base64::decodeStrict(answer["body"].get<std::string>());
    if (!bytes)
        return false;
    download.bytes = static_cast<std::int64_t>(bytes->size());
    download.executableContent = beginsAsProgram(*bytes);
    download.sha256 = services::sha256Base64URL(*bytes);
    return true;
}

bool shownAsPage(const std::string& mediaType) {
    static const char* shown[] = {"", "application/pdf", "application/xhtml+xml", "application/xml", "application/json"};
    const std::string type = lowered(mediaType.substr(0, mediaType.find(';')));
    for (const char* kind : {"text/", "image/", "audio/", "video/"})
        if (type.rfind(kind, 0) == 0)
            return true;
    return std::any_of(std::begin(shown), std::end(shown), [&](const char* known) { return type == known; });
}

bool beginsAsProgram(const std::string& bytes) {
    return bytes.rfind("MZ", 0) == 0 || bytes.rfind("\x7f" "ELF", 0) == 0 || bytes.rfind("#!", 0) == 0;
}

}  // namespace gw::scanner
