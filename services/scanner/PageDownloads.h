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

// An expression that reads the address's content and answers {type, size, body (base64)}, or
// {type, size} alone when it is over maxBytes; evaluated in a world of the cell's own, where the
// page's scripts cannot stand in for fetch.
std::string pageDownloadReadingScript(const std::string& url, std::int64_t maxBytes);

// Fills the download's type, size, digest and first-bytes check from the expression's answer;
// false when the answer holds no content (the page had let the content go, or it was too big).
bool takePageDownloadAnswer(const nlohmann::json& answer, DownloadRecord& download);

// Whether a browser shows content of this media type (without its parameters) as a page rather
// than saving it as a file; content of no stated type is shown.
bool shownAsPage(const std::string& mediaType);

// Whether content begins as a Windows, ELF or script program does.
bool beginsAsProgram(const std::string& bytes);

}  // namespace gw::scanner
