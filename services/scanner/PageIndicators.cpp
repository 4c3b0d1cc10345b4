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

// The lure's three steps as pages write them: the keys, written alike in every language, and the
// words for them in the languages most used on the web (English, Spanish, German, Japanese,
// French, Portuguese, Russian, Italian, Dutch, Polish, Turkish, Chinese, Vietnamese, Korean,
// Indonesian, Persian and Arabic). Entries are written as keyText leaves a text: case folded, one
// space between words and none around "+".
struct StepWords {
    const char* language;
    std::vector<std::string_view> opensPrompt;  // open the Run dialog or a terminal
    std::vector<std::string_view> pastes;
    std::vector<std::string_view> entersIt;
};

const std::vector<StepWords>& stepWords() {
    static const std::vector<StepWords> table = {
        {"keys",
         {"win+r", "windows+r", "windows key+r", "windows logo key+r", "win key+r", "⊞+r", "⊞ key+r", "win+x", "windows+x",
          "windows key+x", "cmd+space", "command+space"},
         {"ctrl+v", "control+v", "cmd+v", "command+v", "⌘+v", "strg+v"},
         {"↵", "⏎"}},
        {"en", {"run dialog", "run box", "run window", "run prompt", "open terminal", "open the terminal"}, {"paste"},
         {"press enter", "hit enter", "tap enter", "press the enter", "enter key", "press return"}},
        {"es", {"diálogo ejecutar", "cuadro ejecutar", "ventana ejecutar", "abre la terminal", "abra la terminal"},
         {"pega", "pegue", "pegar"}, {"presiona enter", "pulsa enter", "presione enter", "pulse enter", "pulsa intro", "presiona intro", "tecla enter", "tecla intro"}},
        {"de", {"windows-taste+r", "windowstaste+r", "win-taste+r", "ausführen-dialog", "dialogfeld ausführen", "fenster ausführen", "terminal öffnen"},
         {"einfügen"}, {"eingabetaste", "enter-taste", "enter drücken", "drücken sie enter", "drücke enter"}},
        {"ja", {"windowsキー+r", "windows キー+r", "ファイル名を指定して実行", "ターミナルを開"}, {"貼り付け", "ペースト"},
         {"enterキー", "enter キー", "エンターキー", "enterを押", "enter を押"}},
        {"fr", {"boîte de dialogue exécuter", "fenêtre exécuter", "ouvrez le terminal", "ouvrez un terminal"}, {"collez", "coller"},
         {"appuyez sur entrée", "appuyez sur enter", "appuie sur entrée", "touche entrée"}},
        {"pt", {"caixa de diálogo executar", "janela executar", "abra o terminal"}, {"cole o", "cole-o", "colar"},
         {"pressione enter", "aperte enter", "tecle enter", "tecla enter"}},
        {"ru", {"окно выполнить", "диалог выполнить", "откройте терминал"}, {"вставьте", "вставить"},
         {"нажмите enter", "нажмите клавишу enter", "нажмите ввод", "клавишу enter"}},
        {"it", {"finestra esegui", "finestra di dialogo esegui", "apri il terminale"}, {"incolla"},
         {"premi invio", "premere invio", "tasto invio", "premi enter"}},
        {"nl", {"windows-toets+r", "dialoogvenster uitvoeren", "uitvoeren-venster", "open de terminal"}, {"plakken", "plak de", "plak het"},
         {"druk op enter", "enter-toets"}},
        {"pl", {"okno uruchamianie", "okno dialogowe uruchom", "otwórz terminal"}, {"wklej"},
         {"naciśnij enter", "wciśnij enter", "klawisz enter"}},
        {"tr", {"çalıştır penceresi", "çalıştır iletişim kutusu", "terminali açın"}, {"yapıştır", "yapiştir"},
         {"enter tuşuna", "enter'a bas", "enter a bas"}},
        {"zh", {"windows键+r", "windows 键+r", "win键+r", "win 键+r", "windows鍵+r", "windows 鍵+r", "运行对话框", "運行對話框", "运行窗口",
                "打开终端", "打開終端"},
         {"粘贴", "貼上", "黏貼", "粘貼"}, {"按回车", "按 enter", "按enter", "回车键", "按下回车", "enter键", "enter 键", "enter鍵"}},
        {"vi", {"hộp thoại run", "hộp thoại chạy", "mở terminal"}, {"dán"}, {"nhấn enter", "bấm enter"}},
        {"ko", {"windows 키+r", "windows키+r", "윈도우 키+r", "윈도우키+r", "실행 창", "실행 대화 상자", "터미널을 열"}, {"붙여넣"},
         {"엔터", "enter 키", "enter키", "enter를 누"}},
        {"id", {"kotak dialog run", "jendela run", "buka terminal"}, {"tempel"}, {"tekan enter"}},
        {"fa", {"پنجره run", "ترمینال را باز"}, {"پیست", "جای‌گذاری"}, {"enter را بزنید", "کلید enter"}},
        {"ar", {"مربع الحوار تشغيل", "نافذة التشغيل", "افتح الطرفية"}, {"الصق", "لصق"}, {"اضغط على enter", "اضغط enter", "مفتاح الإدخال"}},
    };
    return table;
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
    const auto says = [&](const std::vector<std::string>& entries) {
        return std::any_of(entries.begin(), entries.end(), [&](const std::string& words) { return keys.find(words) != std::string::npos; });
    };
    return says(opensPrompt) && says(pastes) && says(entersIt);
}

}  // namespace gw::scanner
