// The paste-and-run lure's steps are read as lures write them: the key combinations in the many
// ways pages name a key ("Windows Button "⊞" + R", "Windows logo key + R", "Win-Taste + R",
// "tecla Windows + R", "Windowsキー + R", "hold the Windows key and press R", "Ctrl key + V",
// "⌘ + V"), and the steps in the languages the scanner reads. A page that names the same keys
// without walking its reader through the steps, in their order and together, is no lure.
#include "services/scanner/PageIndicators.h"

#include <gtest/gtest.h>

#include <string>

using gw::scanner::showsPasteAndRunSteps;

namespace {

std::string shortcuts(const std::vector<std::string>& lines) {
    std::string text = "Keyboard shortcuts\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

}  // namespace

TEST(ScannerPageIndicators, PasteAndRunStepsAreReadAsLuresWriteThem) {
    const struct {
        const char* name;
        std::string text;
        bool steps;
    } cases[] = {
        // As lures write them.
        {"button with its symbol in quotes", "1. Press Windows Button \"⊞\" + R\n2. Press CTRL + V\n3. Press Enter", true},
        {"button", "Press Windows Button + R, then press CTRL + V and press Enter.", true},
        {"held key with its symbol", "Press and hold the Windows Key ⊞ + R\nIn the verification window, press Ctrl + V\nPress Enter on your keyboard to finish", true},
        {"held, then pressed", "Hold the Windows key and press R. Paste the code with Ctrl+V. Hit Enter.", true},
        {"logo key and a key word for Ctrl", "Press the Windows logo key + R, press the Ctrl key + V, and then press the Enter key.", true},
        {"symbol alone", "Step 1: ⊞ + R\nStep 2: Ctrl + V\nStep 3: press Enter", true},
        {"short name", "Press Win+R, press Ctrl+V, press Enter", true},
        {"symbol and short name", "Press ⊞ Win + R, then paste and press Enter", true},
        {"terminal on a Mac", "Press Command + Space, type Terminal and open it, paste with ⌘ + V and press Return.", true},
        {"Spanish", "1. Mantén pulsada la tecla Windows + R\n2. Pega el código con Ctrl + V\n3. Pulsa Intro", true},
        {"German", "Drücken Sie die Windows-Taste + R, fügen Sie den Code mit Strg + V ein und drücken Sie die Eingabetaste.", true},
        {"German, held", "Halten Sie die Windows-Taste gedrückt und drücken Sie R. Mit Strg + V einfügen, dann Enter drücken.", true},
        {"French", "Appuyez sur la touche Windows + R, collez avec Ctrl + V, puis appuyez sur Entrée.", true},
        {"Portuguese", "Pressione a tecla Windows + R, cole o código com Ctrl + V e pressione Enter.", true},
        {"Italian", "Premi il tasto Windows + R, incolla con Ctrl + V e premi Invio.", true},
        {"Russian", "Нажмите клавиши Win + R, вставьте код (Ctrl + V) и нажмите Enter.", true},
        {"Polish", "Naciśnij klawisz Windows + R, wklej kod (Ctrl + V) i naciśnij Enter.", true},
        {"Turkish", "Windows tuşu + R'ye basın, Ctrl + V ile yapıştırın ve Enter tuşuna basın.", true},
        {"Dutch", "Druk op de Windows-toets + R, plak de code met Ctrl + V en druk op Enter.", true},
        {"Japanese", "Windowsキー + R を押して、Ctrl + V で貼り付け、Enterキーを押してください。", true},
        {"Chinese", "按下 Win键 + R，按 Ctrl + V 粘贴，然后按回车键。", true},
        {"Korean", "윈도우 키 + R을 누르고 Ctrl + V로 붙여넣은 다음 엔터를 누르세요.", true},
        {"Vietnamese", "Nhấn phím Windows + R, dán bằng Ctrl + V rồi nhấn Enter.", true},
        {"Indonesian", "Tekan tombol Windows + R, tempel dengan Ctrl + V, lalu tekan Enter.", true},
        {"Arabic", "اضغط على مفتاح Windows + R، ثم الصق باستخدام Ctrl + V، ثم اضغط Enter", true},
        {"Persian", "کلید ویندوز + R را بزنید، با Ctrl + V پیست کنید و Enter را بزنید", true},

        // The same keys, named without walking anyone through the steps.
        {"shortcut list, paste first",
         shortcuts({"Ctrl + C: copy the selected item", "Ctrl + V: paste the copied item", "Ctrl + Z: undo an action",
                    "Windows key + R: open the Run dialog box", "Windows key + E: open File Explorer", "Windows key + L: lock your PC",
                    "Alt + Enter: show the properties of the selected item", "Press Enter to open the selected item"}),
         false},
        {"a tutorial that never pastes", "Press Windows key + R, type winver and press Enter to see which version of Windows you have.", false},
        {"accessibility keys",
         "Press the Windows logo key + Ctrl + Enter to turn Narrator on or off. Windows logo key + U opens the accessibility "
         "settings. Windows logo key + Ctrl + C turns color filters on or off. To paste text you have copied, press Ctrl + V. "
         "Press Enter to activate the selected button.",
         false},
        {"steps in the wrong order", "Press Enter to continue. Paste your license key with Ctrl+V. Then press Win+R to open Run.", false},
        {"steps far apart",
         "Open the Run dialog with Windows key + R whenever you need it.\n" + std::string(700, '.') +
             "\nTo copy a link, select it and paste it into the address bar with Ctrl + V, then press Enter.",
         false},
        // A key of another name ending as one does, and a letter that is a word's first.
        {"twin", "Twin + R series. Press Ctrl + V, then press Enter.", false},
        {"a word after the key", "Windows + Right moves the window. Press Ctrl + V, then press Enter.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(showsPasteAndRunSteps(c.text), c.steps) << c.name;
}
