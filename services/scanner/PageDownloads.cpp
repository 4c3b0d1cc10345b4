/*
 * Builds the JavaScript that reads back a blob: or data: address, and turns its answer into a
 * download's type and size. The fetched Blob carries the page's own type in heldType, which the
 * shape function, called on that same Blob, returns for takePageDownloadShape to check. The other
 * functions sort content by address, media type or first bytes.
 */
#include "services/scanner/PageDownloads.h"

#include <algorithm>
#include <iterator>

#include "services/scanner/ScannerText.h"

namespace gw::scanner {

bool isPageHeldAddress(const std::string& url) {
    const std::string scheme = lowered(url.substr(0, url.find(':')));
    // Without a colon the whole text becomes the scheme, so a bare "data" is refused only by the
    // find.
    return url.find(':') != std::string::npos && (scheme == "blob" || scheme == "data");
}

std::string pageDownloadFetchScript(const std::string& url) {
    // The dump is a quoted, ASCII-only JavaScript literal, so a quote in the address cannot end
    // it; invalid UTF-8 throws.
    const std::string address = nlohmann::json(url).dump(-1, ' ', true);
    return R"JS((async () => {
  const response = await fetch()JS" + address + R"JS();
  const held = await response.blob();
  const bytes = new Blob([held], {type: "application/octet-stream"});
  Object.defineProperty(bytes, "heldType", {value: String(held.type).slice(0, )JS" + std::to_string(mediaTypeBound) + R"JS()});
  return bytes;
})())JS";
}

const std::string& pageDownloadShapeFunction() {
    static const std::string function = R"JS(function () {
  return {type: String(this.heldType).slice(0, )JS" + std::to_string(mediaTypeBound) + R"JS(), size: this.size};
})JS";
    return function;
}

bool takePageDownloadShape(const nlohmann::json& answer, DownloadRecord& download) {
    // A Blob's size is a whole number of bytes below 2^53; anything else is not an answer.
    if (!answer.is_object() || !answer.contains("size") || !answer["size"].is_number() ||
        !(answer["size"].get<double>() >= 0 && answer["size"].get<double>() <= 9007199254740992.0))
        return false;
    // A missing type still succeeds and leaves mediaType as it was.
    if (answer.contains("type") && answer["type"].is_string()) {
        const std::string media = lowered(answer["type"].get<std::string>().substr(0, mediaTypeBound));
        download.mediaType = media.substr(0, media.find(';'));
    }
    download.bytes = static_cast<std::int64_t>(answer["size"].get<double>());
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

// The ELF literal is split because \x would otherwise take the E as another hex digit.
bool beginsAsProgram(const std::string& bytes) {
    return bytes.rfind("MZ", 0) == 0 || bytes.rfind("\x7f" "ELF", 0) == 0 || bytes.rfind("#!", 0) == 0;
}

}  // namespace gw::scanner
