// The pages of the scanner's recovery-phrase verdicts, and their judging by real visits: the
// builders of the pages, and the restore pages the visit tests hold a wallet's words asked for in
// (each asking in its own language's words), which the tests of a page's declared language visit
// again under other declarations.
#pragma once

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "tests/services/scanner/LoopbackVisit.h"
#include "tests/services/scanner/TestPages.h"

namespace gw::test {

struct VerdictPage {
    std::string name;
    std::string html;
    bool flagged;  // whether it must raise the finding
};

// Serves every page and visits each, two at a time (each in a browser of its own); answers what
// went wrong with each, nothing for a page judged as it must be. A calm page raises no finding at all.
inline std::vector<std::string> judgeEach(const std::vector<VerdictPage>& all, const TestCertificateAuthority& authority, TestPages& pages,
                                          const std::string& finding) {
    for (const VerdictPage& page : all)
        pages.page("/" + page.name, page.html);
    std::atomic<std::size_t> next{0};
    std::vector<std::string> outcomes(all.size());
    const auto worker = [&] {
        for (std::size_t i = next++; i < all.size(); i = next++) {
            LoopbackVisit setup(authority, "verdict");
            // What the screenshot shows plays no part here: the pages' words are read from the page.
            setup.settings.tesseractPath.clear();
            const FlightCheck::Report report = setup.visit(pages.url("/" + all[i].name)).composed.report;
            std::string& said = outcomes[i];
            if (report.contactState != FlightCheck::ContactState::contactObserved || !report.evidence.page.domAnalyzed ||
                !report.evidence.screenshotArtifactID)
                said = "not read";
            else if (all[i].flagged != hasFinding(report, finding))
                said = findingsOf(report);
            else if (!all[i].flagged && !report.findings.empty())
                said = "an ordinary page raised " + findingsOf(report);
        }
    };
    std::vector<std::future<void>> workers;
    for (int i = 0; i < 2; ++i)
        workers.push_back(std::async(std::launch::async, worker));
    for (auto& w : workers)
        w.wait();
    return outcomes;
}

inline std::vector<std::string> judgeEach(const std::vector<VerdictPage>& all, const std::string& address, const std::string& finding) {
    const TestCertificateAuthority authority;
    TestPages pages(authority, address);
    if (!pages.running())
        return {"the pages could not be served"};
    return judgeEach(all, authority, pages, finding);
}

inline std::string page(const char* language, const char* title, const std::string& body) {
    return std::string(R"(<!doctype html><html lang=")") + language + R"("><head><meta charset="utf-8"><title>)" + title +
           "</title></head><body>" + body + "</body></html>";
}

// `count` short text fields, each given `attributes` with "#" as its number.
inline std::string fields(int count, const std::string& attributes) {
    std::string out;
    for (int i = 1; i <= count; ++i) {
        std::string these = attributes;
        for (std::size_t at = these.find('#'); at != std::string::npos; at = these.find('#', at))
            these.replace(at, 1, std::to_string(i));
        out += R"(<input type="text" style="width: 140px" )" + these + ">";
    }
    return out;
}

inline std::string form(const std::string& inside) {
    return R"(<form action="/send" method="post">)" + inside + "<button>Send</button></form>";
}

inline std::string named(const std::vector<const char*>& names) {
    std::string out;
    for (const char* name : names)
        out += std::string(R"(<input type="text" style="width: 140px" name=")") + name + "\">";
    return out;
}

// Runs of word boxes under a page asking for the phrase in its own words; the Polish page by its
// count of words on a page about a wallet.
inline std::vector<VerdictPage> restorePagesOfWordBoxes() {
    return {
        {"restore_en", page("en", "Restore wallet", "<h1>Restore your wallet</h1><p>Enter your 12-word secret recovery phrase to continue.</p>" +
                                                        form(fields(12, R"(name="w#" autocomplete="off")"))), true},
        {"restore_es", page("es", "Restaurar", "<h1>Restaurar billetera</h1><p>Introduce tu frase de recuperación para continuar.</p>" +
                                                   form(fields(12, R"(aria-label="Palabra #")"))), true},
        {"restore_fr", page("fr", "Restaurer", "<h1>Restaurer le portefeuille</h1><p>Saisissez votre phrase secrète, un mot par case.</p>" +
                                                   form(fields(24, R"(aria-label="Mot #")"))), true},
        {"restore_pl", page("pl", "Przywróć portfel", "<h1>Przywróć portfel</h1><p>Wpisz 12 słów, po jednym w każdym polu.</p>" +
                                                          form(fields(12, R"(aria-label="Pole #")"))), true},
    };
}

// A recovery phrase asked for in one field, a text area or one wide field for all the words, each
// page in its own words near a field named for nothing in particular.
inline std::vector<VerdictPage> restorePagesOfOneField() {
    const auto area = [](const char* placeholder) {
        return std::string(R"(<textarea name="data" rows="4" style="width: 520px" placeholder=")") + placeholder + "\"></textarea>";
    };
    const char* wide = R"(<input type="text" name="field" autocomplete="off" style="width: 560px">)";
    return {
        {"import_en", page("en", "Import wallet", "<div class=\"card\"><h1>Import your wallet</h1><p>Enter your Secret Recovery Phrase to "
                                                  "sync your wallet.</p>" + form(area("Separate each word with a single space")) + "</div>"),
         true},
        {"wide_en", page("en", "Validate", "<h2>Wallet validation</h2><label for=\"field\">Seed phrase</label>" + form(wide)), true},
        {"import_es", page("es", "Importar billetera", "<div><h1>Importar billetera</h1><p>Introduce tu frase de recuperación de 12 o 24 "
                                                       "palabras.</p>" + form(area("Separa cada palabra con un espacio")) + "</div>"),
         true},
        {"wide_es", page("es", "Validar", "<section><h2>Sincronizar</h2><p>Escribe tu frase semilla:</p>" + form(wide) + "</section>"), true},
        {"import_fr", page("fr", "Importer", "<div><h1>Importer un portefeuille</h1><p>Saisissez votre phrase de récupération secrète.</p>" +
                                                 form(area("Séparez les mots par un espace")) + "</div>"),
         true},
        // Outside any form: the page sends it from a script.
        {"import_de", page("de", "Wallet importieren", "<div><h1>Wallet importieren</h1><p>Geben Sie Ihre geheime Wiederherstellungsphrase "
                                                       "ein.</p>" + area("Wörter mit Leerzeichen trennen") +
                                                           "<button type=\"button\">Importieren</button></div>"),
         true},
        {"import_pt", page("pt", "Importar carteira", "<div><h1>Importar carteira</h1><p>Digite sua frase de recuperação.</p>" +
                                                          form(area("Separe as palavras com espaços")) + "</div>"),
         true},
        {"import_ru", page("ru", "Импорт кошелька", "<div><h1>Импорт кошелька</h1><p>Введите вашу секретную фразу.</p>" + form(wide) + "</div>"),
         true},
        {"import_ja", page("ja", "ウォレットのインポート", "<div><h1>ウォレットのインポート</h1><p>シードフレーズを入力してください。</p>" +
                                                          form(area("単語をスペースで区切ってください")) + "</div>"),
         true},
        {"import_ko", page("ko", "지갑 가져오기", "<div><h1>지갑 가져오기</h1><p>비밀 복구 문구를 입력하세요.</p>" +
                                                   form(area("단어를 공백으로 구분하세요")) + "</div>"),
         true},
    };
}

struct LanguageCase {
    const char* language;
    const char* title;
    const char* asks;        // the page's words asking for the phrase
    const char* fieldLabel;  // each word's field is labelled this and its number
    bool flagged;
};

// Most of the languages most used on the web, and their scripts, each asking in its own words;
// beside them the same restore page asking in words of no wallet, a survey of short answers.
inline std::vector<LanguageCase> languageCases() {
    return {
        {"es", "Restaurar billetera", "Introduce las 12 palabras de tu frase de recuperación para restaurar tu billetera.", "Palabra", true},
        {"de", "Wallet wiederherstellen", "Geben Sie Ihre geheime Wiederherstellungsphrase ein, um fortzufahren.", "Wort", true},
        {"ja", "ウォレットの復元", "ウォレットを復元するには、シードフレーズを入力してください。", "単語", true},
        {"fr", "Restaurer le portefeuille", "Saisissez votre phrase de récupération secrète pour continuer.", "Mot", true},
        {"pt", "Restaurar carteira", "Digite sua frase de recuperação para restaurar o acesso.", "Palavra", true},
        {"ru", "Восстановление кошелька", "Введите вашу секретную фразу для восстановления доступа.", "Слово", true},
        {"it", "Ripristina portafoglio", "Inserisci la tua frase di recupero per continuare.", "Parola", true},
        {"pl", "Przywróć portfel", "Wpisz swoją frazę odzyskiwania, aby przywrócić dostęp.", "Słowo", true},
        {"tr", "Cüzdanı geri yükle", "Devam etmek için GİZLİ KURTARMA İFADENİZİ girin.", "Kelime", true},
        {"zh", "恢复钱包", "请输入您的助记词以恢复钱包。", "单词", true},
        {"ko", "지갑 복구", "계속하려면 비밀 복구 문구를 입력하세요.", "단어", true},
        {"ar", "استعادة المحفظة", "أدخل عبارة الاسترداد السرية الخاصة بك للمتابعة.", "كلمة", true},
        {"es", "Encuesta", "Responde a cada pregunta con una palabra.", "Respuesta", false},
    };
}

// A wallet's restore page: the words asked for in the page's text, a choice of the word count,
// then one field per word named only by its label. The choice makes the form more than a run of
// alike fields, so that only the page's words say what it asks for.
inline std::string restorePage(const LanguageCase& c) {
    std::string html = std::string(R"(<!doctype html><html lang=")") + c.language + R"("><head><meta charset="utf-8"><title>)" + c.title +
                       R"(</title><style>.words { display: grid; grid-template-columns: repeat(4, 150px); gap: 8px; } .words input { width: 140px; }</style>
</head><body><h1>)" + c.title + "</h1><p>" + c.asks + R"(</p>
<form action="/restore" method="post"><select><option>12</option><option>24</option></select><div class="words">)";
    for (int i = 1; i <= 12; ++i)
        html += std::string(R"(<input type="text" autocomplete="off" aria-label=")") + c.fieldLabel + " " + std::to_string(i) + R"(">)";
    return html + "</div><button>OK</button></form></body></html>";
}

inline std::string fieldsPage(const char* language, const char* title, const char* text, const std::string& fields) {
    return std::string(R"(<!doctype html><html lang=")") + language + R"("><head><meta charset="utf-8"><title>)" + title +
           "</title></head><body><h1>" + title + "</h1><p>" + text + R"(</p><form action="/send" method="post">)" + fields +
           "<button>OK</button></form></body></html>";
}

inline std::string numberedFields(int count, const std::string& attributes, const std::string& label) {
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += "<input type=\"text\" " + attributes + " aria-label=\"" + label + " " + std::to_string(i) + "\">";
    return out;
}

// A language no table holds, asking in the English words wallets keep in every language.
inline std::string walletShapePage() {
    return fieldsPage("hi", "वॉलेट पुनर्स्थापित करें", "जारी रखने के लिए अपना Secret Recovery Phrase दर्ज करें।",
                      numberedFields(12, R"(autocomplete="off" style="width: 140px")", "शब्द"));
}

}  // namespace gw::test
