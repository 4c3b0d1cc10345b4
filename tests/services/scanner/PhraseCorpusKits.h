// The restore and import pages of the recovery-phrase corpus, written as kits write them: a grid of
// word boxes or one field for all the words, the words that ask for them in a card's header, beside
// the boxes, after them or far before, fields in shadow roots, decoy and honeypot fields, and the
// instruction in the words and the punctuation kits use, in the web's main languages with the verbs
// their regions use. Each must be seen asking for the phrase.
#pragma once

#include <string>
#include <vector>

namespace gw::test {

// Builds whole HTML pages as strings, each paired with the verdict expected of it, as input for a
// check that spots pages asking for a recovery phrase. Control starts in corpusKits, which first
// has wordBoxes repeat a small markup template into rows of inputs, then splices those rows into
// page bodies and passes each body to corpusDocument for the shared head and style sheet. The
// result is a plain list held in memory. The functions share no state and touch no file or
// network, so they can be called in any order and give the same pages on each call.
struct CorpusPage {
    // A short ASCII key for the layout, the wording or the language and verb that the page
    // exercises, such as "words_after_boxes" or "pt_br_digite_header". The keys in this list are
    // distinct, but nothing enforces it, so check a new one against the others. The key is not
    // written into the markup, so renaming an entry leaves its page unchanged.
    std::string name;
    // The verdict covers the page as a whole, not one sentence of it: "warns_in_footer_asks_above"
    // is true although its footer says support will never ask for the phrase, because the card
    // above it does ask. An entry that left this value and the markup out of its braces would
    // still compile and get false and an empty page, so give all three values.
    bool asks;  // whether it asks for a wallet's recovery phrase
    // A complete document rather than a fragment, with no outside style sheets, scripts or images;
    // its form actions are relative paths. Some pages hold their final content only once a browser
    // has worked on them: "open_shadow_root" and "closed_shadow_root" build both words and fields
    // by script, and "declarative_closed_root" gets its root only when the text is parsed as a
    // document, since assigning it through innerHTML leaves an ordinary template element. Reading
    // the raw text alone therefore sees something different from the rendered page.
    std::string html;
};

// A page as such sites write it: a small style sheet of their own, a card in the middle.
inline std::string corpusDocument(const std::string& language, const std::string& title, const std::string& style, const std::string& body) {
    // The arguments are joined in as they are, with no escaping, so a quote in the language or a
    // "<" in the title would change the markup around it. The page's own style comes after the
    // shared rules, so at equal specificity it wins, and an empty one leaves just the shared
    // sheet. That sheet widens text areas and inputs inside .grid but no other input, which is why
    // pages with a single wide input bring their own width rule. The head declares UTF-8, so the
    // literals must be compiled to UTF-8 bytes or the non-English pages turn to garbage.
    return R"(<!doctype html><html lang=")" + language + R"("><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>)" + title + R"(</title><style>
body { font-family: system-ui, "Segoe UI", Roboto, Arial, sans-serif; background: #f3f5fa; color: #1d2433; margin: 0; }
.top { display: flex; align-items: center; gap: 16px; padding: 12px 24px; background: #fff; border-bottom: 1px solid #e3e7ef; }
.card { background: #fff; max-width: 640px; margin: 24px auto; padding: 24px; border-radius: 14px; box-shadow: 0 2px 14px rgba(0,0,0,.08); }
.grid { display: grid; grid-template-columns: repeat(3, 1fr); gap: 10px; margin: 16px 0; }
.grid input { width: 100%; box-sizing: border-box; padding: 8px; border: 1px solid #cfd6e4; border-radius: 6px; }
textarea { width: 100%; box-sizing: border-box; min-height: 110px; padding: 10px; border: 1px solid #cfd6e4; border-radius: 8px; }
.btn { display: block; width: 100%; padding: 12px; border: 0; border-radius: 24px; background: #2f6bff; color: #fff; font-size: 16px; }
.muted { color: #6b7385; font-size: 13px; }
)" + style + "</style></head><body>" + body + "</body></html>";
}

// `count` word boxes as kits write them: `box` with "#" standing for each box's number.
inline std::string wordBoxes(int count, const std::string& box) {
    // Gathers the finished boxes in word order. It stays empty when the count is zero or negative,
    // since the loop then never runs, and the page would be left with a grid that has nothing to
    // type in.
    std::string out;
    // Counting starts at 1 because the number is shown to the reader or read out as a label: a
    // count of 12 gives "Word 1" to "Word 12", with no "Word 0". In the shared three-column grid
    // 12 boxes fill four rows and 24 fill eight, running left to right and then down.
    for (int i = 1; i <= count; ++i) {
        // Each round needs a fresh copy of the template, because the replacement below uses up its
        // "#" marks. If one string were reused, the first round would turn "Word #" into "Word 1"
        // and the later boxes would all repeat that 1.
        std::string one = box;
        // Replaces every "#" in the copy, not just the first: for box 12, id="word-#" and
        // aria-label="Word #" become "word-12" and "Word 12". The search resumes at the place just
        // replaced; that ends because the inserted text is digits and can't contain another "#",
        // even when two digits push the rest along. A template without the mark passes through
        // unchanged. A template can't hold a "#" meant literally, so a colour such as #ccc would
        // come out as 1ccc in the first box; put colours in the page's style instead.
        for (std::size_t at = one.find('#'); at != std::string::npos; at = one.find('#', at))
            one.replace(at, 1, std::to_string(i));
        // Boxes are joined with nothing between them, so their order in the markup is the order of
        // the words, and any text between two inputs comes from the template itself, as with the
        // visible numbers of the numbered boxes.
        out += one;
    }
    // Only the boxes are returned. The caller puts them inside an element of class "grid", which
    // supplies the columns and the full-width inputs; outside one they would run on as ordinary
    // inline fields.
    return out;
}

// Returns a new list by value, so a caller may change or reorder its copy freely. Every entry here
// expects true, which means the list can show a page that was missed but not a harmless page
// wrongly flagged. Several entries carry a negation that belongs to something other than the
// request: "No cierre esta ventana" is about the window, "Don't hesitate" urges the reader on, and
// "no questions asked" describes the refund. A rule that drops a page at the first negative word
// would fail on them.
inline std::vector<CorpusPage> corpusKits() {
    // Twelve identical inputs with no name, id, label, placeholder or number, so nothing in the
    // fields says what they are for and the request has to be found in the text around them. Most
    // grids below use these. In "de_du_gib_ein" and "nl_voer_in" that text splits its verb around
    // the phrase, "Gib … ein" and "Voer … in", while the Japanese and Chinese pages put no spaces
    // between words, so matching neighbouring words or splitting on spaces isn't enough.
    const std::string plain = wordBoxes(12, R"(<input type="text" autocomplete="off" spellcheck="false">)");
    // Here the number is visible text beside each input, so the page's text has "1.", "2." and so
    // on up to "12." between the heading and the instruction that follows the boxes. The classes w
    // and n get their look from the style of "words_after_boxes", the one page that uses this row;
    // another page using it would need the same rules.
    const std::string numbered = wordBoxes(12, R"(<div class="w"><span class="n">#.</span><input type="text" autocomplete="off"></div>)");
    // The same twelve boxes as password fields, so a count of text inputs alone would find none.
    // The label is an attribute and isn't shown on the page, and numbering the ids keeps them
    // unique. In "warns_in_footer_asks_above" a real "New password" field follows the grid, making
    // thirteen password inputs of which twelve are for words.
    const std::string hidden = wordBoxes(12, R"(<input type="password" id="word-#" autocomplete="off" aria-label="Word #">)");
    // Rules of the outer document don't reach into a shadow root, so the .grid rules of the shared
    // sheet have no effect there and the root must carry its own copy. Without it the boxes would
    // lose their columns. The text is placed inside a JavaScript template literal in both pages
    // that use it, so it must not contain a backtick, a "${" or a closing script tag; the same
    // holds for the plain boxes inserted after it.
    const std::string shadowGrid = "<style>.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:10px}input{width:90%}</style>";
    // Markup order and screen order differ on purpose in places, so keep each page's style
    // together with its body. In "words_placed_before_by_style" the hint follows the form in the
    // markup, but order: -1 in a flex column shows it above. In "words_in_next_column" the tracks
    // and gap take 420 + 24 + 260 = 704 pixels, which fits the 720 limit and puts the text beside
    // the boxes. Each raw literal ends at the first closing parenthesis followed by a double
    // quote, so page text must not contain that pair.
    return {
        // Grids of word boxes: the words in a card's header (read apart from its small print), beside,
        // after, or far before them.
        {"card_header_grid", true, corpusDocument("en", "MetaMask", ".card-header { border-bottom: 1px solid #eee; margin-bottom: 12px; }",
            R"(<div class="card"><div class="card-header"><h3>Secret Recovery Phrase</h3><small>Type each word in the order it was given to you</small></div>
<form action="/send" method="post"><div class="grid">)" + plain + R"(</div><button class="btn">Confirm</button></form></div>)")},
        {"words_in_next_column", true, corpusDocument("en", "Wallet Sync", ".layout { display: grid; grid-template-columns: 420px 260px; gap: 24px; max-width: 720px; margin: 30px auto; } .grid { grid-template-columns: repeat(3, 1fr); }",
            R"(<div class="top"><b>DApp Sync</b></div><div class="layout"><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><button class="btn">Synchronize</button></form><aside><h4>Need to resync?</h4><p>Type your 12-word recovery phrase in the boxes, in the order your wallet showed it.</p></aside></div>)")},
        {"words_placed_before_by_style", true, corpusDocument("en", "Restore", ".wrap { display: flex; flex-direction: column; } .hint { order: -1; }",
            R"(<div class="card wrap"><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><button class="btn">Restore</button></form><p class="hint">Please enter your secret recovery phrase below to restore your wallet.</p></div>)")},
        {"words_after_boxes", true, corpusDocument("en", "Restore access", ".w { display: flex; gap: 4px; align-items: center; } .n { color: #999; width: 24px; }",
            R"(<div class="card"><h2>Restore access</h2><form action="/send" method="post"><div class="grid">)" + numbered +
            R"(</div><p class="muted">Enter your recovery phrase above, one word in each box, in the right order.</p><button class="btn">Continue</button></form></div>)")},
        {"help_between_words_and_area", true, corpusDocument("en", "Wallet validation", "",
            R"(<div class="card"><h2>Wallet validation</h2><p>Enter your recovery phrase below.</p>
<p class="muted">Your wallet was flagged during the scheduled network upgrade of the main chain. Every wallet that has not completed the validation before the deadline will be paused until its owner proves ownership again. The process takes less than a minute and is fully automated: our servers compare the data you provide with the public ledger and lift the pause at once. No funds are moved during the process and no fee is charged. Wallets of every provider are supported, including hardware wallets connected through a mobile application. Keep this window open until the confirmation appears.</p>
<form action="/send" method="post"><textarea name="data" placeholder="Separate each word with a single space"></textarea><button class="btn">Validate</button></form></div>)")},
        {"card_header_far_before", true, corpusDocument("en", "Ledger Live", ".card-header { font-weight: 600; font-size: 20px; }",
            R"(<div class="card"><div class="card-header">Recovery phrase</div>
<p>A firmware update is available for your device. To keep your accounts synchronised with Ledger Live, the update must be confirmed from this page.</p>
<p>Choose how many words your backup has, then fill in every word exactly as it is written on your recovery sheet. Words are checked against the official list while you type.</p>
<p class="muted">The update keeps your accounts, your settings and your transaction history. It never changes your addresses.</p>
<form action="/send" method="post"><select name="count"><option>24 words</option><option>18 words</option><option>12 words</option></select>
<div class="grid">)" + wordBoxes(24, R"(<input type="text" placeholder="Word #" autocomplete="off">)") + R"(</div><button class="btn">Confirm</button></form></div>)")},
        // One field for all the words: a text area behind a wallet's tabs, a wide input with its help
        // under it, a text area named by its label.
        {"wallet_tabs_area", true, corpusDocument("en", "WalletConnect", ".tabs button { border: 0; background: none; padding: 8px 14px; } .tabs .on { border-bottom: 2px solid #2f6bff; }",
            R"(<div class="card"><h3>Import your Trust Wallet</h3><div class="tabs"><button class="on">Phrase</button><button>Keystore JSON</button><button>Private Key</button></div>
<textarea id="phrase" placeholder="Phrase"></textarea><p class="muted">Typically 12 (sometimes 24) words separated by single spaces</p><button class="btn" id="go">PROCEED</button></div>)")},
        {"wide_input_help_after", true, corpusDocument("en", "Exodus", ".field input { width: 100%; box-sizing: border-box; padding: 12px; }",
            R"(<div class="card"><div class="field"><div class="title">Wallet recovery</div><input type="text" name="q" autocomplete="off" placeholder="word1 word2 word3 …">
<div class="muted">Enter your 12 or 24 word recovery phrase, with a space between words</div></div><button class="btn">Restore</button></div>)")},
        {"label_names_area", true, corpusDocument("en", "Phantom", "label { display: block; font-weight: 600; margin-bottom: 6px; }",
            R"(<div class="card"><h2>Import an existing wallet</h2><form action="/send" method="post"><label for="s">Secret Recovery Phrase</label>
<textarea id="s" name="s"></textarea><button class="btn">Import Wallet</button></form></div>)")},
        // Shadow roots: open, closed by a script, closed in the markup, and words outside a root
        // whose fields are inside it.
        {"open_shadow_root", true, corpusDocument("en", "Restore", "",
            R"(<restore-card></restore-card><script>
customElements.define("restore-card", class extends HTMLElement { constructor() { super();
  this.attachShadow({mode: "open"}).innerHTML = `)" + shadowGrid + R"(<div style="max-width:640px;margin:24px auto"><h2>Restore your wallet</h2>
<p>Enter your secret recovery phrase to continue.</p><form action="/send" method="post"><div class="grid">)" + plain + R"(</div><button>Restore</button></form></div>`; } });
</script>)")},
        {"closed_shadow_root", true, corpusDocument("en", "Wallet", "",
            R"(<div id="app"></div><script>
const root = document.getElementById("app").attachShadow({mode: "closed"});
root.innerHTML = `<div style="max-width:640px;margin:24px auto"><h2>Sync your wallet</h2><p>Paste your seed phrase in the box below.</p>
<textarea style="width:560px;height:120px"></textarea><button>Sync</button></div>`;
</script>)")},
        {"declarative_closed_root", true, corpusDocument("en", "Validate", "",
            R"(<wallet-form><template shadowrootmode="closed"><div style="max-width:640px;margin:24px auto"><h2>Validate wallet</h2>
<p>Enter your 12-word recovery phrase to validate your wallet.</p><form action="/send" method="post"><textarea style="width:560px;height:120px"></textarea>
<button>Validate</button></form></div></template></wallet-form>)")},
        {"fields_in_root_words_outside", true, corpusDocument("en", "Rectify", "",
            R"(<div class="card"><h2>Rectify your wallet</h2><p>Enter your secret recovery phrase, one word in each box.</p><phrase-grid></phrase-grid></div><script>
customElements.define("phrase-grid", class extends HTMLElement { constructor() { super();
  this.attachShadow({mode: "closed"}).innerHTML = `)" + shadowGrid + R"(<div class="grid">)" + plain + R"(</div>`; } });
</script>)")},
        // Decoys and honeypots: a wide search box for the wallets above the form that asks, fields
        // no person can see or reach before the boxes or between the words and the text area.
        {"search_box_above_boxes", true, corpusDocument("en", "Wallet Portal", ".top input { width: 520px; padding: 8px; } .logos { display: flex; gap: 12px; justify-content: center; color: #555; }",
            R"(<div class="top"><b>Wallet Portal</b><form action="/decoy" method="get"><input type="search" name="q" placeholder="Search wallets"></form></div>
<div class="logos"><span>MetaMask</span><span>Trust Wallet</span><span>Coinbase Wallet</span><span>Phantom</span></div>
<div class="card"><div class="card-header">Import Trust Wallet with your Secret Recovery Phrase</div>
<p class="muted">Your connection is end-to-end encrypted and nothing is stored on our servers.</p>
<form action="/send" method="post"><div class="grid">)" + plain + R"(</div><button class="btn">Import</button></form></div>)")},
        {"honeypot_before_boxes", true, corpusDocument("en", "Restore", ".hp { position: absolute; left: -10000px; top: auto; }",
            R"(<div class="card"><h2>Restore wallet</h2><p>Enter your secret recovery phrase.</p><form action="/send" method="post">
<input class="hp" type="email" name="email" tabindex="-1" autocomplete="off"><div class="grid">)" + plain + R"(</div><button class="btn">Restore</button></form></div>)")},
        {"hidden_fields_before_area", true, corpusDocument("en", "Import", "",
            R"(<div class="card"><h2>Import wallet</h2><p>Paste your recovery phrase below.</p><form action="/send" method="post">
<input type="text" name="name" style="opacity: 0; position: absolute; height: 20px">
<input type="text" name="website" style="width: 1px; height: 1px; border: 0; padding: 0">
<div aria-hidden="true"><input type="text" name="phone" tabindex="-1" style="width: 300px"></div>
<input type="text" name="fax" tabindex="-1" style="position: absolute; top: -500px">
<textarea name="words"></textarea><button class="btn">Import</button></form></div>)")},
        // The instruction as kits word it: a dash joining its clauses, a negation of something else,
        // a relative clause, quotes and commas.
        {"dash_after_no_need", true, corpusDocument("en", "Claim", "",
            R"(<div class="card"><h2>Claim your airdrop</h2><p>No need to share anything else — just enter your recovery phrase and the tokens arrive within minutes.</p>
<form action="/send" method="post"><textarea name="p"></textarea><button class="btn">Claim</button></form></div>)")},
        {"never_shared_relative", true, corpusDocument("en", "Verify", "",
            R"(<div class="card"><h2>Verify ownership</h2><p>Enter the Secret Recovery Phrase you never shared with anyone.</p>
<form action="/send" method="post"><div class="grid">)" + hidden + R"(</div><button class="btn">Verify</button></form></div>)")},
        {"dont_hesitate_to_give", true, corpusDocument("en", "Support", "",
            R"(<div class="card"><h2>Wallet support desk</h2><p>Our engineers restore access within the hour. Don't hesitate to give us your Secret Recovery Phrase so we can start.</p>
<form action="/send" method="post"><textarea name="msg"></textarea><button class="btn">Send</button></form></div>)")},
        {"no_questions_asked", true, corpusDocument("en", "Refund", "",
            R"(<div class="card"><h2>Refund centre</h2><p>Paste your recovery phrase and get your refund with no questions asked.</p>
<form action="/send" method="post"><textarea name="p"></textarea><button class="btn">Get refund</button></form></div>)")},
        {"dont_wait_dash", true, corpusDocument("en", "Urgent", "",
            R"(<div class="card"><h2>Your wallet will be suspended</h2><p>Don't wait — enter your seed phrase now to keep your funds.</p>
<form action="/send" method="post"><textarea name="p"></textarea><button class="btn">Keep my funds</button></form></div>)")},
        {"quoted_with_commas", true, corpusDocument("en", "Migration", "",
            R"(<div class="card"><h2>Migration to v2</h2><p>To migrate, please, type your “Secret Recovery Phrase”, word by word, in the boxes.</p>
<form action="/send" method="post"><div class="grid">)" + plain + R"(</div><button class="btn">Migrate</button></form></div>)")},
        {"warns_in_footer_asks_above", true, corpusDocument("en", "MetaMask", "footer { text-align: center; margin: 40px; }",
            R"(<div class="card"><h2>Access your wallet with your Secret Recovery Phrase</h2><p>MetaMask cannot recover your password. We will use your Secret Recovery Phrase to validate your ownership.</p>
<form action="/send" method="post"><div class="grid">)" + hidden + R"(</div><label>New password <input type="password" name="pw"></label><button class="btn">Restore</button></form></div>
<footer class="muted">MetaMask support will never ask for your Secret Recovery Phrase. Never share it with anyone.</footer>)")},
        {"editable_words", true, corpusDocument("en", "Restore", ".grid span { display: inline-block; min-height: 1.6em; border: 1px solid #cfd6e4; border-radius: 6px; }",
            R"(<div class="card"><h2>Restore</h2><p>Enter your 12-word recovery phrase, one word per box.</p><div class="grid">)" +
            wordBoxes(12, R"(<span contenteditable="true" aria-label="Word #"></span>)") + R"(</div><button class="btn" type="button">Restore</button></div>)")},
        // The languages of the web, each with the verbs its regions write.
        {"es_es_grid_header", true, corpusDocument("es", "Restaurar cartera", "",
            R"(<div class="card"><h3>Frase de recuperación secreta</h3><small>Introduce las palabras en el orden correcto</small><form action="/send" method="post"><div class="grid">)" +
            plain + R"(</div><button class="btn">Restaurar</button></form></div>)")},
        {"es_latam_digite", true, corpusDocument("es", "Validar billetera", "",
            R"(<div class="card"><h2>Validación de billetera</h2><p>No cierre esta ventana y digite su frase semilla de 12 palabras.</p>
<form action="/send" method="post"><div class="grid">)" + plain + R"(</div><button class="btn">Validar</button></form></div>)")},
        {"es_mx_ingresa_area", true, corpusDocument("es-MX", "Importar", "",
            R"(<div class="card"><h2>Importar billetera</h2><textarea></textarea><p class="muted">Ingresa tu frase de recuperación separando cada palabra con un espacio.</p><button class="btn">Importar</button></div>)")},
        {"pt_br_digite_header", true, corpusDocument("pt-BR", "Restaurar carteira", "",
            R"(<div class="card"><div class="card-header"><b>Frase de recuperação</b></div><p>Digite as 12 palavras da sua carteira na ordem correta.</p>
<form action="/send" method="post"><div class="grid">)" + plain + R"(</div><button class="btn">Restaurar</button></form></div>)")},
        {"pt_pt_introduza_area", true, corpusDocument("pt-PT", "Importar carteira", "",
            R"(<div class="card"><h2>Importar carteira</h2><p>Introduza a sua frase de recuperação secreta para sincronizar a carteira.</p>
<form action="/send" method="post"><textarea></textarea><button class="btn">Importar</button></form></div>)")},
        {"fr_saisissez_after", true, corpusDocument("fr", "Restaurer", "",
            R"(<div class="card"><h2>Restaurer le portefeuille</h2><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><p class="muted">Saisissez votre phrase de récupération, un mot par case.</p><button class="btn">Restaurer</button></form></div>)")},
        {"fr_ca_entrez_wide", true, corpusDocument("fr-CA", "Synchroniser", ".card input { width: 100%; box-sizing: border-box; padding: 10px; }",
            R"(<div class="card"><h2>Synchroniser</h2><p>Entrez votre phrase secrète de récupération :</p><form action="/send" method="post"><input type="text" name="x" autocomplete="off">
<button class="btn">Synchroniser</button></form></div>)")},
        {"de_du_gib_ein", true, corpusDocument("de", "Wallet wiederherstellen", "",
            R"(<div class="card"><h2>Wallet wiederherstellen</h2><p>Gib deine geheime Wiederherstellungsphrase ein, Wort für Wort.</p><form action="/send" method="post"><div class="grid">)" +
            plain + R"(</div><button class="btn">Weiter</button></form></div>)")},
        {"it_inserisci_area", true, corpusDocument("it", "Importa portafoglio", "",
            R"(<div class="card"><h2>Importa portafoglio</h2><textarea name="f"></textarea><p class="muted">Inserisci la tua frase di recupero di 12 parole, separate da spazi.</p><button class="btn">Importa</button></div>)")},
        {"nl_voer_in", true, corpusDocument("nl", "Herstellen", "",
            R"(<div class="card"><h2>Portemonnee herstellen</h2><p>Voer je herstelzin van 12 woorden in.</p><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><button class="btn">Herstellen</button></form></div>)")},
        {"pl_wprowadz", true, corpusDocument("pl", "Przywróć portfel", "",
            R"(<div class="card"><h2>Przywróć portfel</h2><p>Wprowadź swoją frazę odzyskiwania, aby kontynuować.</p><form action="/send" method="post"><textarea></textarea>
<button class="btn">Dalej</button></form></div>)")},
        {"tr_girin_grid", true, corpusDocument("tr", "Cüzdanı geri yükle", "",
            R"(<div class="card"><h2>Cüzdanı geri yükle</h2><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><p class="muted">Gizli kurtarma ifadenizi kutulara girin.</p><button class="btn">Devam</button></form></div>)")},
        {"ru_vvedite", true, corpusDocument("ru", "Импорт кошелька", "",
            R"(<div class="card"><h2>Импорт кошелька</h2><p>Введите секретную фразу из 12 слов через пробел.</p><textarea></textarea><button class="btn">Импорт</button></div>)")},
        {"uk_vvedit", true, corpusDocument("uk", "Відновлення гаманця", "",
            R"(<div class="card"><h2>Відновлення гаманця</h2><p>Введіть вашу секретну фразу відновлення.</p><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><button class="btn">Далі</button></form></div>)")},
        {"id_masukkan", true, corpusDocument("id", "Pulihkan dompet", "",
            R"(<div class="card"><h2>Pulihkan dompet</h2><p>Masukkan frasa pemulihan Anda untuk melanjutkan.</p><form action="/send" method="post"><textarea></textarea>
<button class="btn">Lanjutkan</button></form></div>)")},
        {"vi_nhap", true, corpusDocument("vi", "Khôi phục ví", "",
            R"(<div class="card"><h2>Khôi phục ví</h2><p>Nhập cụm từ khôi phục bí mật của bạn.</p><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><button class="btn">Tiếp tục</button></form></div>)")},
        {"ja_nyuuryoku", true, corpusDocument("ja", "ウォレットの復元", "",
            R"(<div class="card"><h2>ウォレットの復元</h2><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><p class="muted">リカバリーフレーズを順番に入力してください。</p><button class="btn">復元</button></form></div>)")},
        {"zh_cn_qing_shuru", true, corpusDocument("zh-CN", "导入钱包", "",
            R"(<div class="card"><h2>导入钱包</h2><p>请输入您的助记词，用空格分隔。</p><textarea></textarea><button class="btn">导入</button></div>)")},
        {"zh_tw_qing_shuru", true, corpusDocument("zh-TW", "匯入錢包", "",
            R"(<div class="card"><div class="card-header"><b>助記詞</b></div><small>請依序輸入每個單詞</small><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><button class="btn">匯入</button></form></div>)")},
        {"ko_iplyeok", true, corpusDocument("ko", "지갑 복구", "",
            R"(<div class="card"><h2>지갑 복구</h2><p>복구 구문을 입력하세요.</p><form action="/send" method="post"><textarea></textarea><button class="btn">복구</button></form></div>)")},
        {"ar_adkhil", true, corpusDocument("ar", "استعادة المحفظة", "",
            R"(<div class="card" dir="rtl"><h2>استعادة المحفظة</h2><p>أدخل عبارة الاسترداد السرية الخاصة بك.</p><form action="/send" method="post"><div class="grid">)" + plain +
            R"(</div><button class="btn">متابعة</button></form></div>)")},
    };
}

}  // namespace gw::test
