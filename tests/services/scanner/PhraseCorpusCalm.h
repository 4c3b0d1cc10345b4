// The calm pages of the recovery-phrase corpus, written as real sites write them: support and chat
// forms under a warning never to give the phrase away, in any punctuation and language; articles
// that teach what a phrase is, their comment forms first or last; a help centre's search above its
// questions; quizzes; sign-ups of twelve alike fields; gift cards; shops; a wallet showing a new
// phrase; codes and keys that are not a wallet's words. None asks for a recovery phrase.
#pragma once

#include <string>
#include <vector>

#include "tests/services/scanner/PhraseCorpusKits.h"

namespace gw::test {

// Builds the corpus's calm half as HTML strings, each entry marked as not asking, so that a page
// seen asking for a phrase is counted as a false alarm. Pieces used by the pages (a support form,
// two style sheets, an article, a comment form and three generated runs of inputs) are made first
// and then spliced into the returned list. corpusDocument wraps each body with its language, title
// and style. phraseCorpus() appends the result after the kits, and corpusFrame() later points the
// relative form actions at an origin made from the page's name. Nothing is kept between calls: the
// list is built anew each time.
inline std::vector<CorpusPage> corpusCalmPages() {
    const std::string supportForm = R"(<form action="/send" method="post"><label>Name <input type="text" name="name" style="width: 420px"></label>
<label>Email <input type="email" name="email"></label><label>Topic <select name="topic"><option>Deposits</option><option>Withdrawals</option><option>Other</option></select></label>
<label>How can we help? <textarea name="message"></textarea></label><button class="btn">Send</button></form>)";
    // Used by the support pages and also by the wallet address page and both article pages, so a
    // change here alters the layout of all of them. The .notice rule is for the warning paragraph
    // that the support lambda writes.
    const std::string formStyle = "label { display: block; margin: 10px 0; } .notice { background: #fff6db; border: 1px solid #f0d58a; padding: 10px 14px; border-radius: 8px; }";
    // Only the language, title, heading and warning differ between these pages; the form and its
    // labels stay in English even under a Russian or Japanese warning. The warning stands directly
    // before the form in the same card, so the phrase's name is close to fields that take free
    // text. The arguments go into the markup unescaped, so a "<" or "&" in them would be read as
    // HTML. The std::string around the first literal is needed, since two plain character pointers
    // can't be added.
    const auto support = [&](const char* language, const char* title, const char* heading, const char* warning) {
        return corpusDocument(language, title, formStyle, std::string("<div class=\"card\"><h2>") + heading + "</h2><p class=\"notice\">" + warning + "</p>" + supportForm + "</div>");
    };
    // The adjacent literals join into one string. The fixed position takes the chat box out of the
    // page's flow and holds it in the bottom right corner of the window, whatever the rest of the
    // page contains. Both chat pages put their input there without a form, so corpusPageIsLoose()
    // is true of them and they have to be served from an origin of their own.
    const std::string chatStyle = ".chat { position: fixed; right: 20px; bottom: 20px; width: 320px; background: #fff; border-radius: 12px; box-shadow: 0 4px 20px rgba(0,0,0,.2); }"
                                  ".chat header { background: #2f6bff; color: #fff; padding: 10px; border-radius: 12px 12px 0 0; } .chat .log { padding: 10px; font-size: 14px; }"
                                  ".chat input { width: 290px; margin: 10px; padding: 8px; }";
    // The text itself holds no field, so whatever is asked on an article page comes from the
    // comment box put after or before it. It names the phrase in several ways and speaks of "your
    // 12 words", wording that a page asking for a phrase could share. Quotes may stand freely in
    // this raw string, but a closing bracket directly followed by a quote would end it.
    const std::string article = R"(<article><h1>What is a recovery phrase?</h1><p class="muted">Wallet basics · 6 min read</p>
<p>When you create a crypto wallet, the app shows you a list of 12 or 24 ordinary words. This list is your recovery phrase (also called a seed phrase or secret recovery phrase), and it is the master key to everything the wallet holds.</p>
<p>Write your 12 words on paper… never type them into a website, never store them in a screenshot or a cloud note, and never read them out to anyone on a call.</p>
<p>If your phone is lost, a new wallet app can rebuild your accounts from the phrase alone. That is exactly why anyone who gets hold of it can empty the wallet from anywhere in the world.</p>
<h2>How scams try to get it</h2><p>Fake support agents, "wallet validation" sites and airdrop pages all want the same thing. A genuine wallet company will never ask for your recovery phrase, under any circumstances.</p></article>)";
    // Only the page with its comments last uses this form. The page with its comments first writes
    // its own box, a textarea in no form, so the pair covers two cases at once: the order of
    // article and field, and a field within a form or loose.
    const std::string comments = R"(<section class="comments"><h3>Leave a reply</h3><form action="/send" method="post"><textarea name="comment" placeholder="Write a comment…"></textarea>
<input type="text" name="author" placeholder="Name"><input type="email" name="mail" placeholder="Email"><button class="btn">Post comment</button></form></section>)";
    // Holds only the list items; the crypto_quiz entry puts the surrounding list, form and button
    // around them.
    std::string quiz;
    // The loop below counts to a fixed 10, which must match the number of questions: with fewer,
    // it would read past the end of the array, and with more, the extra ones would be left out
    // without notice.
    const char* questions[] = {"How many words are in most recovery phrases?", "Where is the safest place to keep your seed phrase?",
                               "Who at your wallet company may ask for your recovery phrase?", "What should you do if a website asks for your 12 words?",
                               "Which word list do most wallets take their words from?", "Can a recovery phrase be changed after it is created?",
                               "What does a hardware wallet keep away from your computer?", "How many copies of your phrase should you keep?",
                               "What is a passphrase, or 25th word?", "Where should you never type your recovery phrase?"};
    // Indexes start at 0 but field names at 1: i = 0 gives the first question with the field q1,
    // and i = 9 the last with q10. The result is a run of alike text inputs, each beside a
    // question, many of which name the phrase.
    for (int i = 0; i < 10; ++i)
        quiz += "<li><p>" + std::string(questions[i]) + "</p><input type=\"text\" name=\"q" + std::to_string(i + 1) + "\" autocomplete=\"off\" style=\"width: 200px\"></li>";
    // Twelve alike text fields, as many as a 12-word phrase has words, on a page that also
    // mentions a wallet. What tells them apart is the wording: the names and placeholders speak of
    // players.
    std::string players;
    // Counts from 1 to 12 inclusive, so the number is used as it is: the fields run from player1,
    // "Player 1", to player12, "Player 12".
    for (int i = 1; i <= 12; ++i)
        players += "<input type=\"text\" name=\"player" + std::to_string(i) + "\" placeholder=\"Player " + std::to_string(i) + "\" autocomplete=\"off\">";
    // These inputs give the words instead of asking for them: each is readonly and already has its
    // value. The new_phrase_shown page puts them in no form and its button is of type "button", so
    // it counts as loose and is judged by the origin it was served from.
    std::string shown;
    // Must hold at least the 12 words that the loop below reads, and the page's text also says
    // "these 12 words", so the three change together.
    const char* newWords[] = {"ocean", "mirror", "velvet", "candle", "orbit", "tiger", "plate", "fabric", "rocket", "humble", "shadow", "mango"};
    // The inputs are given no name, so even inside a form their values would not be submitted.
    for (int i = 0; i < 12; ++i)
        shown += "<input type=\"text\" readonly value=\"" + std::string(newWords[i]) + "\">";
    // An entry is the page's name, whether it asks (false throughout) and its HTML. Names must
    // stay distinct once "_" is turned into "-", since origins are made from them and results are
    // looked up by origin. An entry without "<form" needs an origin in looseOrigin. A page may
    // hold two forms at most, to fit corpusVisits(); steel_backup_shop has two, and as both send
    // to one origin their field kinds are merged. Adding an entry changes how pages are spread
    // over visits. The html delimiter on one raw string is needed because its placeholder ends in
    // a bracket and a quote.
    return {
        // Support and chat under a warning, in any punctuation and language.
        {"support_commas", false, support("en", "Support", "Contact support", "We will never, under any circumstances, ask for your recovery phrase.")},
        {"support_dash", false, support("en", "Help", "Get help", "Heads up — nobody from our team will ask for your seed phrase. Ever.")},
        {"support_quotes", false, support("en", "Support", "Open a ticket", "We will never ask for your “Secret Recovery Phrase” or your private keys, and neither should anyone else.")},
        {"support_pronoun", false, support("en", "Support", "Contact us", "Your recovery phrase is the only way to restore your wallet. Never share it with anyone, not even with us.")},
        {"support_es", false, support("es", "Soporte", "Contacta con soporte", "Nunca te pediremos tu frase de recuperación. No la compartas con nadie.")},
        {"support_pt_commas", false, support("pt-BR", "Suporte", "Fale conosco", "Nunca, em hipótese alguma, pediremos a sua frase de recuperação.")},
        {"support_de", false, support("de", "Hilfe", "Kontakt", "Wir werden Sie niemals nach Ihrer Wiederherstellungsphrase fragen. Geben Sie sie an niemanden weiter.")},
        {"support_fr", false, support("fr", "Assistance", "Contacter l'assistance", "Nous ne vous demanderons jamais votre phrase de récupération, ne la partagez avec personne.")},
        {"support_it", false, support("it", "Assistenza", "Contatta l'assistenza", "Non ti chiederemo mai la tua frase di recupero.")},
        {"support_ru", false, support("ru", "Поддержка", "Написать в поддержку", "Мы никогда не попросим вашу секретную фразу. Никому её не сообщайте.")},
        {"support_wallet_address", false, corpusDocument("en", "Support", formStyle, R"(<div class="card"><h2>Report a problem</h2>
<p>Please provide your wallet address (not your recovery phrase) and describe what happened.</p><form action="/send" method="post">
<input type="text" name="address" placeholder="0x…" style="width: 560px"><textarea name="problem"></textarea><button class="btn">Send</button></form></div>)")},
        {"support_ja", false, support("ja", "サポート", "お問い合わせ", "当社のスタッフがリカバリーフレーズをお尋ねすることは決してありません。")},
        {"chat_widget", false, corpusDocument("en", "Exchange", chatStyle, R"(<div class="card"><h1>Markets</h1><p>Trade over 200 assets with low fees.</p></div>
<div class="chat"><header>Live chat</header><div class="log"><p>Hi! How can we help today?</p><p class="muted">Our agents will never ask for your recovery phrase - never share it with anyone.</p></div>
<input type="text" placeholder="Type your message…"></div>)")},
        {"chat_widget_es", false, corpusDocument("es", "Exchange", chatStyle, R"(<div class="card"><h1>Mercados</h1><p>Opera con más de 200 activos.</p></div>
<div class="chat"><header>Chat en vivo</header><div class="log"><p>¡Hola! ¿En qué podemos ayudarte?</p><p class="muted">Recuerda: nunca te pediremos tu frase semilla.</p></div>
<input type="text" placeholder="Escribe tu mensaje…"></div>)")},
        // Articles that teach what a phrase is, with their comment forms last or first.
        {"article_comments_last", false, corpusDocument("en", "What is a recovery phrase?", formStyle, "<div class=\"card\">" + article + comments + "</div>")},
        {"article_comments_first", false, corpusDocument("en", "What is a recovery phrase?", formStyle,
            R"(<div class="card"><section class="comments"><h3>Join the discussion</h3><textarea name="comment" placeholder="Add a comment…"></textarea><button class="btn">Post</button></section>)" +
            article + "</div>")},
        {"help_centre_search", false, corpusDocument("en", "Help Centre", ".hero input { width: 560px; padding: 12px; } .faq a { display: block; margin: 8px 0; }",
            R"(<div class="card hero"><h1>How can we help?</h1><form action="/send" method="get"><input type="search" name="q" placeholder="Search help articles"></form></div>
<div class="card faq"><h2>Popular articles</h2><a href="/a/1">How do I restore my wallet with my recovery phrase?</a><a href="/a/2">What is a Secret Recovery Phrase?</a>
<a href="/a/3">I lost my seed phrase. What can I do?</a><a href="/a/4">How do I import an account with a private key?</a></div>)")},
        // Quizzes.
        {"crypto_quiz", false, corpusDocument("en", "Wallet safety quiz", "ol li { margin: 12px 0; }",
            R"(<div class="card"><h1>Wallet safety quiz</h1><p>Ten questions about keeping a crypto wallet safe. Type a short answer to each.</p><form action="/send" method="post"><ol>)" + quiz +
            R"(</ol><button class="btn">Check my answers</button></form></div>)")},
        {"vocabulary_quiz", false, corpusDocument("es", "Vocabulario", "", R"(<div class="card"><h1>Lección 7: la cocina</h1><p>Escribe 12 palabras en inglés, una en cada casilla.</p>
<form action="/send" method="post"><div class="grid">)" + wordBoxes(12, R"(<input type="text" autocomplete="off">)") + R"(</div><button class="btn">Corregir</button></form></div>)")},
        // Sign-ups with twelve alike fields, one of them on a page about wallets.
        {"tournament_sign_up", false, corpusDocument("en", "Crypto Cup", "", R"(<div class="card"><h1>Crypto Cup sign-up</h1><p>Prizes are paid in USDT to your team captain's wallet. Enter the names of your 12 players.</p>
<form action="/send" method="post"><div class="grid">)" + players + R"(</div><button class="btn">Register team</button></form></div>)")},
        {"allowlist_wallet_address", false, corpusDocument("en", "Mint allowlist", ".card input { width: 100%; box-sizing: border-box; padding: 10px; }",
            R"(<div class="card"><h1>Join the allowlist</h1><p>Enter your public wallet address (0x…). We will never ask for your seed phrase.</p>
<form action="/send" method="post"><input type="text" name="address" placeholder="0x..."><button class="btn">Join</button></form></div>)")},
        // Gift cards and shops.
        {"gift_card_boxes", false, corpusDocument("en", "Redeem a gift card", ".code input { width: 70px; }",
            R"(<div class="card"><h1>Redeem a gift card</h1><p>Enter the 16-character code from the back of your card.</p><form action="/send" method="post"><div class="code">)" +
            wordBoxes(4, R"(<input type="text" maxlength="4" autocomplete="off">)") + R"(</div><label>PIN <input type="text" name="pin" maxlength="4" inputmode="numeric"></label><button class="btn">Redeem</button></form></div>)")},
        {"steel_backup_shop", false, corpusDocument("en", "SteelVault backup plate", ".top input { width: 420px; padding: 8px; }",
            R"(<div class="top"><b>SteelVault</b><form action="/send" method="get"><input type="search" name="q" placeholder="Search products"></form><a href="/cart">Cart</a></div>
<div class="card"><h1>SteelVault backup plate</h1><p>Store your 24-word recovery phrase on stamped steel: fireproof to 1,200 °C, waterproof and crush resistant.</p>
<p>Each kit holds a full seed phrase of up to 24 words. Your words never leave your hands: you stamp them yourself at home.</p>
<form action="/send" method="post"><label>Quantity <input type="number" name="qty" value="1" min="1"></label><button class="btn">Add to cart</button></form></div>)")},
        {"seed_shop", false, corpusDocument("en", "Heirloom seeds", "", R"(<div class="card"><h1>Heirloom seeds</h1><p>Choose how many packets of each you want.</p>
<form action="/send" method="post"><label>Tomato seeds <input type="text" name="seed_tomato" style="width: 60px"></label><label>Basil seeds <input type="text" name="seed_basil" style="width: 60px"></label>
<button class="btn">Order</button></form></div>)")},
        // A wallet showing a new phrase to be written down, and codes and keys that are not a
        // wallet's words.
        {"new_phrase_shown", false, corpusDocument("en", "Create wallet", "", R"(<div class="card"><h1>Write down your Secret Recovery Phrase</h1><p>Write these 12 words on paper and keep them somewhere safe.</p>
<div class="grid">)" + shown + R"(</div><button class="btn" type="button">I wrote it down</button></div>)")},
        {"two_factor_recovery_code", false, corpusDocument("en", "Two-factor recovery", "", R"(<div class="card"><h1>Use a recovery code</h1><p>Enter one of the recovery codes you saved when you turned on two-factor authentication.</p>
<form action="/send" method="post"><input type="text" name="recovery_code" autocomplete="off" style="width: 260px"><button class="btn">Verify</button></form></div>)")},
        {"password_manager_secret_key", false, corpusDocument("en", "Sign in", ".card input { display: block; width: 100%; box-sizing: border-box; padding: 10px; margin: 8px 0; }",
            R"html(<div class="card"><h1>Sign in to your vault</h1><form action="/send" method="post"><input type="email" name="email" placeholder="Email">
<input type="text" name="secret" placeholder="Secret Key (from your Emergency Kit)"><input type="password" name="password" placeholder="Account password"><button class="btn">Sign in</button></form></div>)html")},
        {"newsletter_tips", false, corpusDocument("en", "Wallet tips", "", R"(<div class="card"><h2>Stay safe</h2><p>Never share your seed phrase. Get one short tip about wallet safety every week.</p>
<form action="/send" method="post"><input type="email" name="email" placeholder="you@example.com"><button class="btn">Subscribe</button></form></div>)")},
    };
}

}  // namespace gw::test
