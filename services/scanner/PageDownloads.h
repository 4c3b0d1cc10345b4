// Downloads that a page makes of what it already holds: a Blob it made, or a data: address. No
// request goes out for them, so the cell sees them only as the browser announces them; what they
// hold is read back from the page, through the browser's own fetch, while the page still has it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "services/scanner/BrowserCell.h"

namespace gw::scanner {

// Whether the address names content the page holds (blob: or data:), which reading does not
// send anywhere.
bool isPageHeldAddress(const std::string& url);

// An expression that fetches the address's content, through the browser's own fetch, and answers
// it as a Blob of no text type (so the browser gives its bytes as they are, not as text), with the
// type the page gave it cut to a media type's length (the page chooses it, at any length);
// evaluated in a world of the cell's own, where the page's scripts cannot stand in for fetch.
std::string pageDownloadFetchScript(const std::string& url);

// A function called on that Blob that answers {type, size}.
const std::string& pageDownloadShapeFunction();
constexpr std::size_t mediaTypeBound = 255;

// Fills the download's media type (without its parameters) and size from the shape's answer;
// false when the answer says neither.
bool takePageDownloadShape(const nlohmann::json& answer, DownloadRecord& download);

// Whether a browser shows content of this media type (without its parameters) as a page rather
// than saving it as a file; content of no stated type is shown.
bool shownAsPage(const std::string& mediaType);

// Whether content begins as a Windows, ELF or script program does.
bool beginsAsProgram(const std::string& bytes);

}  // namespace gw::scanner
