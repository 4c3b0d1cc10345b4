#include "services/scanner/PageIndicators.h"

#include "services/scanner/ScannerText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>
#include <vector>

namespace gw::scanner {

namespace {

// The lure's three steps as pages write them: the words for them in the languages most used on
// the web (English, Spanish, German, Japanese, French, Portuguese, Russian, Italian, Dutch,
// Polish, Turkish, Chinese, Vietnamese, Korean, Indonesian, Persian and Arabic), and keys written
// alike in every language. Entries are written as keyText leaves a text: case folded, one space
// between words and none around "+". Key combinations are read apart (see keyCombinations).
struct StepWords {
    const char* language;
    std::vector<std::string_view> opensPrompt;  // open the Run dialog or a terminal
    std::vector<std::string_view> pastes;
    std::vector<std::string_view> entersIt;
};

const std::vector<StepWords>& stepWords() {
    static const std::vector<StepWords> table = {
        {"keys", {"cmd+space", "command+space", "⌘+space"}, {}, {"↵", "⏎"}},
        {"en", {"run dialog", "run box", "run window", "run prompt", "open terminal", "open the terminal"}, {"paste"},
         {"press enter", "hit enter", "tap enter", "press the enter", "enter key", "press return", "hit return", "press the return"}},
        {"es", {"diálogo ejecutar", "cuadro ejecutar", "ventana ejecutar", "abre la terminal", "abra la terminal"},
         {"pega", "pegue", "pegar"}, {"presiona enter", "pulsa enter", "presione enter", "pulse enter", "pulsa intro", "presiona intro", "tecla enter", "tecla intro"}},
        {"de", {"ausführen-dialog", "dialogfeld ausführen", "fenster ausführen", "terminal öffnen"},
         {"einfügen"}, {"eingabetaste", "enter-taste", "enter drücken", "drücken sie enter", "drücke enter"}},
        {"ja", {"ファイル名を指定して実行", "ターミナルを開"}, {"貼り付け", "ペースト"},
         {"enterキー", "enter キー", "エンターキー", "enterを押", "enter を押"}},
        {"fr", {"boîte de dialogue exécuter", "fenêtre exécuter", "ouvrez le terminal", "ouvrez un terminal"}, {"collez", "coller"},
         {"appuyez sur entrée", "appuyez sur enter", "appuie sur entrée", "touche entrée"}},
        {"pt", {"caixa de diálogo executar", "janela executar", "abra o terminal"}, {"cole o", "cole-o", "colar"},
         {"pressione enter", "aperte enter", "tecle enter", "tecla enter"}},
        {"ru", {"окно выполнить", "диалог выполнить", "откройте терминал"}, {"вставьте", "вставить"},
         {"нажмите enter", "нажмите клавишу enter", "нажмите ввод", "клавишу enter"}},
        {"it", {"finestra esegui", "finestra di dialogo esegui", "apri il terminale"}, {"incolla"},
         {"premi invio", "premere invio", "tasto invio", "premi enter"}},
        {"nl", {"dialoogvenster uitvoeren", "uitvoeren-venster", "open de terminal"}, {"plakken", "plak de", "plak het"},
         {"druk op enter", "enter-toets"}},
        {"pl", {"okno uruchamianie", "okno dialogowe uruchom", "otwórz terminal"}, {"wklej"},
         {"naciśnij enter", "wciśnij enter", "klawisz enter"}},
        {"tr", {"çalıştır penceresi", "çalıştır iletişim kutusu", "terminali açın"}, {"yapıştır", "yapiştir"},
         {"enter tuşuna", "enter'a bas", "enter a bas"}},
        {"zh", {"运行对话框", "運行對話框", "运行窗口", "打开终端", "打開終端"},
         {"粘贴", "貼上", "黏貼", "粘貼"}, {"按回车", "按 enter", "按enter", "回车键", "按下回车", "enter键", "enter 键", "enter鍵"}},
        {"vi", {"hộp thoại run", "hộp thoại chạy", "mở terminal"}, {"dán"}, {"nhấn enter", "bấm enter"}},
        {"ko", {"실행 창", "실행 대화 상자", "터미널을 열"}, {"붙여넣"},
         {"엔터", "enter 키", "enter키", "enter를 누"}},
        {"id", {"kotak dialog run", "jendela run", "buka terminal"}, {"tempel"}, {"tekan enter"}},
        {"fa", {"پنجره run", "ترمینال را باز"}, {"پیست", "جای‌گذاری"}, {"enter را بزنید", "کلید enter"}},
        {"ar", {"مربع الحوار تشغيل", "نافذة التشغيل", "افتح الطرفية"}, {"الصق", "لصق"}, {"اضغط على enter", "اضغط enter", "مفتاح الإدخال"}},
    };
    return table;
}

// A key combination as pages write it: the modifier by its name (or symbol), often with the
// language's word for "key" or "button" after or before it and the symbol or quotes around it,
// then "+" and the letter: "Win + R", "Windows Button \"⊞\" + R", "Windows logo key + R",
// "Windows-Taste + R", "tecla Windows + R", "Windowsキー + R", "Ctrl key + V", "⌘ + V". Or the
// modifier held while the letter is pressed: "hold the Windows key and press R".
struct Modifier {
    std::vector<std::string_view> names;  // as keyText leaves them
    std::vector<char> letters;            // the letters pressed with it for the step
};

const Modifier windowsKey = {{"windows", "win", "⊞", "윈도우", "ویندوز", "ويندوز", "виндовс"}, {'r', 'x'}};
const Modifier pasteKey = {{"ctrl", "control", "ctl", "strg", "cmd", "command", "⌘"}, {'v'}};

// The words for a key, which stand between a modifier's name and its "+".
const std::vector<std::string_view>& keyNouns() {
    static const std::vector<std::string_view> nouns = {
        "key", "button", "logo", "taste", "toets", "tecla", "touche", "tasto", "klawisz", "klawisza", "tuşu", "клавиша",
        "клавишу", "клавиши", "キー", "键", "鍵", "키", "phím", "tombol", "کلید", "مفتاح"};
    return nouns;
}

bool asciiLetterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool endsWith(const std::string& text, std::size_t end, std::string_view tail) {
    return end >= tail.size() && text.compare(end - tail.size(), tail.size(), tail) == 0;
}

// Past what decorates a key's name, backwards from `end`: spaces, quotes, brackets and dashes.
std::size_t pastDecoration(const std::string& text, std::size_t end) {
    static const std::vector<std::string_view> marks = {" ", "\"", "'", "(", ")", "[", "]", "-", ":", "“", "”", "„", "«", "»", "「", "」", "‘", "’"};
    for (bool more = true; more && end > 0;) {
        more = false;
        for (std::string_view mark : marks)
            if (endsWith(text, end, mark)) {
                end -= mark.size();
                more = true;
                break;
            }
    }
    return end;
}

// Whether the text just before `end` names the modifier: its name (an ASCII one as a word of its
// own), past a word for "key" and what decorates it, twice at most ("Windows logo key").
bool namesModifierBefore(const std::string& text, std::size_t end, const Modifier& modifier) {
    for (int nouns = 0; nouns <= 2; ++nouns) {
        end = pastDecoration(text, end);
        for (std::string_view name : modifier.names) {
            const bool ascii = static_cast<unsigned char>(name.front()) < 0x80;
            if (endsWith(text, end, name) && (!ascii || end == name.size() || !asciiLetterOrDigit(text[end - name.size() - 1])))
                return true;
        }
        const auto noun = std::find_if(keyNouns().begin(), keyNouns().end(), [&](std::string_view n) { return endsWith(text, end, n); });
        if (noun == keyNouns().end())
            return false;
        end -= noun->size();
    }
    return false;
}

// Where the text presses the modifier with one of its letters.
std::vector<std::size_t> keyCombinations(const std::string& text, const Modifier& modifier) {
    std::vector<std::size_t> found;
    const auto letterAt = [&](std::size_t at) {
        return at < text.size() && std::count(modifier.letters.begin(), modifier.letters.end(), text[at]) != 0 &&
               (at + 1 == text.size() || !asciiLetterOrDigit(text[at + 1]));
    };
    // "<modifier> + <letter>"
    for (std::size_t plus = text.find('+'); plus != std::string::npos; plus = text.find('+', plus + 1))
        if (letterAt(plus + 1) && namesModifierBefore(text, plus, modifier))
            found.push_back(plus);
    // "<modifier> ... <letter>": held while the letter is pressed, the letter a word of its own
    // within a few words after the modifier's name.
    constexpr std::size_t heldWithin = 40;
    for (std::string_view name : modifier.names) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            const bool ascii = static_cast<unsigned char>(name.front()) < 0x80;
            if (ascii && ((at > 0 && asciiLetterOrDigit(text[at - 1])) || (end < text.size() && asciiLetterOrDigit(text[end]))))
                continue;
            for (std::size_t letter = end + 1; letter < std::min(text.size(), end + heldWithin); ++letter)
                if (text[letter - 1] == ' ' && letterAt(letter)) {
                    found.push_back(at);
                    break;
                }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Case and width folded (Unicode's NFKC case folding), so that a page's "Strg + V" and "STRG+V",
// or "Вставьте" and "вставьте", read alike.
std::string folded(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status))
        return lowered(text);
    const icu::UnicodeString out = fold->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status))
        return lowered(text);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

// Folded, every run of white space one space, and none around "+", so that "Windows Key + R"
// and "windows key+r" read alike.
std::string keyText(const std::string& text) {
    std::string out;
    for (const unsigned char c : folded(text)) {
        const bool space = std::isspace(c) != 0;
        if (space && (out.empty() || out.back() == ' ' || out.back() == '+'))
            continue;
        if (c == '+' && !out.empty() && out.back() == ' ')
            out.pop_back();
        out.push_back(space ? ' ' : static_cast<char>(c));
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
    using Step = std::vector<std::string_view> StepWords::*;
    // Every language's words for a step, folded as the text is.
    static const auto foldedStep = [](Step step) {
        std::vector<std::string> entries;
        for (const StepWords& language : stepWords())
            for (std::string_view words : language.*step)
                entries.push_back(keyText(std::string(words)));
        return entries;
    };
    static const std::vector<std::string> opensPrompt = foldedStep(&StepWords::opensPrompt);
    static const std::vector<std::string> pastes = foldedStep(&StepWords::pastes);
    static const std::vector<std::string> entersIt = foldedStep(&StepWords::entersIt);
    const std::string keys = keyText(text);
    const auto where = [&](const std::vector<std::string>& entries, std::vector<std::size_t> found) {
        for (const std::string& words : entries)
            for (std::size_t at = keys.find(words); at != std::string::npos; at = keys.find(words, at + 1))
                found.push_back(at);
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::size_t> opens = where(opensPrompt, keyCombinations(keys, windowsKey));
    const std::vector<std::size_t> pasted = where(pastes, keyCombinations(keys, pasteKey));
    const std::vector<std::size_t> entered = where(entersIt, {});
    // The steps walk the reader through, in their order and close together, as a list of them
    // does: a page of keyboard shortcuts, or a guide that names each step in another section,
    // does not walk anyone through them.
    constexpr std::size_t stepsWithin = 600;  // bytes of folded text, a verbose list in any script
    for (const std::size_t open : opens) {
        const auto paste = std::upper_bound(pasted.begin(), pasted.end(), open);
        if (paste == pasted.end() || *paste > open + stepsWithin)
            continue;
        const auto enter = std::upper_bound(entered.begin(), entered.end(), *paste);
        if (enter != entered.end() && *enter <= open + stepsWithin)
            return true;
    }
    return false;
}

}  // namespace gw::scanner
