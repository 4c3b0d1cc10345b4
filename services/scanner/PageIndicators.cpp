#include "services/scanner/PageIndicators.h"

#include "services/scanner/ScannerText.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace gw::scanner {

namespace {

// Lower case, every run of white space one space, and none around "+", so that "Windows Key + R"
// and "windows key+r" read alike.
std::string keyText(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        const bool space = std::isspace(c) != 0;
        if (space && (out.empty() || out.back() == ' ' || out.back() == '+'))
            continue;
        if (c == '+' && !out.empty() && out.back() == ' ')
            out.pop_back();
        out.push_back(space ? ' ' : static_cast<char>(std::tolower(c)));
    }
    return out;
}

bool containsAny(const std::string& text, std::initializer_list<const char*> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](const char* needle) { return text.find(needle) != std::string::npos; });
}

bool startsWord(const std::string& text, std::size_t at) { return at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1])); }

}  // namespace

bool looksExecutable(const DownloadRecord& download) {
    const std::string name = lowered(download.name);
    static const char* extensions[] = {".exe", ".msi", ".scr", ".bat", ".cmd", ".com", ".pif", ".ps1", ".vbs", ".js",
                                       ".jar", ".apk", ".dmg", ".pkg", ".app", ".deb", ".rpm", ".sh", ".appimage",
                                       ".dll", ".hta", ".lnk", ".msix", ".appx"};
    for (const char* extension : extensions) {
        const std::string e = extension;
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    static const char* types[] = {"application/x-msdownload", "application/x-msdos-program", "application/x-dosexec",
                                  "application/vnd.microsoft.portable-executable", "application/x-executable",
                                  "application/java-archive", "application/vnd.android.package-archive", "application/x-msi",
                                  "application/x-sh", "application/x-apple-diskimage"};
    return download.executableContent ||
           std::any_of(std::begin(types), std::end(types), [&](const char* type) { return download.mediaType == type; });
}

bool isClickFixCommand(const std::string& text) {
    const std::string lower = lowered(text);
    if (containsAny(lower, {"powershell", "pwsh", "mshta", "rundll32", "regsvr32", "certutil", "bitsadmin", "invoke-expression",
                            "cmd /c", "cmd.exe /c", "| iex", "|iex"}))
        return true;
    for (const char* fetch : {"curl ", "wget "}) {
        const std::size_t at = lower.find(fetch);
        if (at != std::string::npos && containsAny(lower.substr(at), {"| sh", "|sh", "| bash", "|bash"}))
            return true;
    }
    return false;
}

bool containsCommandLine(const std::string& text) {
    const std::string lower = lowered(text);
    for (const char* program : {"powershell", "pwsh", "mshta", "rundll32", "regsvr32", "certutil", "bitsadmin", "cmd", "cmd.exe"}) {
        const std::string name = program;
        for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            if (!startsWord(lower, at) || (end < lower.size() && std::isalnum(static_cast<unsigned char>(lower[end]))))
                continue;
            // What follows the program on its line: a switch, an address, a share or a piped download.
            const std::size_t lineEnd = std::min(lower.find('\n', end), lower.size());
            const std::string rest = lower.substr(end, std::min<std::size_t>(240, lineEnd - end));
            if (rest.rfind(" -", 0) == 0 || rest.rfind(" /", 0) == 0 || containsAny(rest, {"http://", "https://", "\\\\", "| iex", "|iex"}))
                return true;
        }
    }
    for (const char* fetch : {"curl ", "wget "}) {
        for (std::size_t at = lower.find(fetch); at != std::string::npos; at = lower.find(fetch, at + 1)) {
            const std::string line = lower.substr(at, std::min(lower.find('\n', at), lower.size()) - at);
            if (startsWord(lower, at) && containsAny(line, {"| sh", "|sh", "| bash", "|bash"}))
                return true;
        }
    }
    return false;
}

bool showsPasteAndRunSteps(const std::string& text) {
    const std::string keys = keyText(text);
    const bool opensPrompt =
        containsAny(keys, {"win+r", "windows+r", "windows key+r", "windows logo key+r", "win key+r", "\xe2\x8a\x9e+r", "\xe2\x8a\x9e key+r",
                           "win+x", "windows+x", "windows key+x", "run dialog", "run box", "run window", "run prompt",
                           "open terminal", "open the terminal", "cmd+space", "command+space"});
    const bool pastes = containsAny(keys, {"ctrl+v", "control+v", "cmd+v", "command+v", "\xe2\x8c\x98+v", "paste"});
    const bool entersIt = containsAny(keys, {"press enter", "hit enter", "tap enter", "press the enter", "enter key", "press return",
                                             "\xe2\x86\xb5", "\xe2\x8f\x8e"});
    return opensPrompt && pastes && entersIt;
}

}  // namespace gw::scanner
