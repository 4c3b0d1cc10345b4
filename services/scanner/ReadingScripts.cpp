#include "services/scanner/ReadingScripts.h"

namespace gw::scanner {

namespace {

// Controls a visitor would press that neither submit a form nor lead to another address: buttons
// that submit nothing, check boxes and radio buttons, and whatever the page makes pressable (a
// role, a click handler in its markup, a pointing cursor), outermost first, shown and enabled.
// A press inside a link or a label goes to them, so those are judged too.
constexpr const char* controls = R"JS(const marked = "button,input[type=button],input[type=checkbox],input[type=radio],[role=button],[role=checkbox],[onclick]";
  const leadsAway = (element) => {
    const link = element.closest("a[href],area[href]");
    if (link && !/^\s*(#|javascript:|$)/i.test(link.getAttribute("href") || "")) return true;
    const label = element.closest("label");
    for (const owner of [element.closest("button,input"), label ? label.control : null]) {
      if (!owner) continue;
      const type = String(owner.type || "").toLowerCase();
      if (type === "reset" || type === "file" || (owner.form && (type === "submit" || type === "image"))) return true;
    }
    return false;
  };
  const pressableAlone = (element) => {
    if (element instanceof HTMLSelectElement || element instanceof HTMLTextAreaElement || element instanceof HTMLIFrameElement ||
        element instanceof HTMLOptionElement || element instanceof HTMLMediaElement) return false;
    if (element instanceof HTMLInputElement && !["button", "checkbox", "radio"].includes(String(element.type).toLowerCase())) return false;
    if (!(element.matches(marked) || getComputedStyle(element).cursor === "pointer")) return false;
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== "hidden" &&
           !element.closest("[inert],[disabled],fieldset:disabled") && !leadsAway(element);
  };
  // Up to `limit` of them, besides those in `done` (and what they hold).
  const pressable = (limit, done) => {
    const found = [], taken = [];
    const all = document.body ? document.body.getElementsByTagName("*") : [];
    for (let i = 0; i < all.length && i < 5000 && found.length < limit; ++i) {
      const element = all[i];
      if (taken.some((outer) => outer.contains(element)) || !pressableAlone(element)) continue;
      taken.push(element);
      if (!done || !done.has(element)) found.push(element);
    }
    return found;
  };)JS";

// The controls of a frame are pressed by real input at their places on the page (PageClicks): the
// cell's world of the frame finds them, keeps those it found, and brings each into view in turn.
// Finding takes up to `limit` shown controls not found before, and answers how many.
constexpr const char* finding = R"JS(function (limit) {
  // @CONTROLS@
  const found = globalThis.controlsFound || (globalThis.controlsFound = {all: new Set(), fresh: []});
  found.fresh = pressable(limit, found.all);
  for (const control of found.fresh) found.all.add(control);
  return found.fresh.length;
})JS";

// Brings the index-th control found last into view and answers it; nothing when an earlier press
// took it away or made it lead away.
constexpr const char* aiming = R"JS(function (index) {
  // @CONTROLS@
  const control = globalThis.controlsFound ? globalThis.controlsFound.fresh[index] : null;
  if (!control || !control.isConnected || leadsAway(control)) return null;
  control.scrollIntoView({block: "center", inline: "center", behavior: "instant"});
  return control;
})JS";

// Field kinds from what an input says about itself; the first matching kind wins. A recovery
// phrase is asked for, beyond a field named for it, only where the page asks for it in its own
// words: in a run of many short fields, one per word, whatever they are named; or in one field for
// all the words (a text area, or a wide field alone in its form) that the words around it ask the
// phrase for. Alike fields alone are a guest list, a survey or a team as often as a wallet's words.
constexpr const char* reading = R"JS((() => {
  // The words behind the findings read from a page's text and fields, in the languages most used
  // on the web: English, Spanish, German, Japanese, French, Portuguese, Russian, Italian, Dutch,
  // Polish, Turkish, Chinese, Vietnamese, Korean, Indonesian, Persian and Arabic. An entry matches
  // without regard to case, accents, or the spaces and dashes between its words; "*" stands for
  // the rest of a word (an ending or a particle). Entries in languages written with spaces match
  // whole words only. A page is read in its own language (what it calls a recovery phrase also
  // in English, which wallets' words are often left in), never in all of them at once: a word of
  // one language is another's ordinary word.
  const words = {
    // What a page calls a wallet's recovery phrase, in its text or in a field's name.
    phrase: {
      en: ["recovery phrase", "seed phrase", "secret phrase", "mnemonic*", "backup phrase", "wallet phrase", "recovery words",
           "seed words", "secret words", "backup words", "wallet words", "passphrase words"],
      es: ["frase de recuperacion", "frase semilla", "frase secreta", "frase de respaldo", "frase de seguridad",
           "palabras de recuperacion", "palabras semilla", "palabras secretas", "frase mnemotecnica", "mnemonic*"],
      de: ["wiederherstellungsphrase*", "wiederherstellungswort*", "geheime phrase", "geheimphrase*", "mnemonische phrase",
           "sicherungsphrase*", "seed phrase*", "seed wort*", "wallet phrase*", "backup phrase*"],
      ja: ["リカバリーフレーズ", "シードフレーズ", "復元フレーズ", "復元用フレーズ", "ニーモニック", "バックアップフレーズ",
           "リカバリーワード", "秘密のフレーズ", "シークレットフレーズ"],
      fr: ["phrase de recuperation", "phrase secrete", "phrase mnemonique", "phrase de sauvegarde", "phrase de restauration",
           "phrase graine", "mots de recuperation", "mots secrets", "phrase seed"],
      pt: ["frase de recuperacao", "frase secreta", "frase semente", "frase de backup", "frase mnemonica",
           "palavras de recuperacao", "palavras secretas", "frase seed"],
      ru: ["фраз* восстановлени*", "секретн* фраз*", "сид фраз*", "мнемоническ* фраз*", "слов* восстановлени*",
           "резервн* фраз*", "кодов* фраз*"],
      it: ["frase di recupero", "frase segreta", "frase seed", "frase mnemonica", "frase di backup", "parole di recupero",
           "parole segrete"],
      nl: ["herstelzin*", "herstelfrase*", "herstelwoorden", "geheime zin*", "seed zin*", "back up zin*"],
      pl: ["fraz* odzyskiwania", "fraz* seed", "sekretn* fraz*", "fraz* mnemoniczn*", "slow* odzyskiwania", "fraz* zapasow*"],
      tr: ["kurtarma ifade*", "gizli ifade*", "tohum ifade*", "seed ifade*", "animsatici ifade*", "kurtarma kelime*",
           "gizli kelime*", "yedekleme ifade*"],
      zh: ["助记词", "助記詞", "恢复短语", "恢復短語", "种子短语", "種子短語", "助记短语", "恢复词", "恢復詞", "秘密短语", "備份短語", "备份短语"],
      vi: ["cum tu khoi phuc", "cum tu bi mat", "cum tu hat giong", "cum tu ghi nho", "cum tu seed", "tu khoi phuc"],
      ko: ["복구 문구*", "시드 문구*", "비밀 문구*", "복구 구문*", "시드 구문*", "니모닉*", "백업 문구*", "복구 단어*"],
      id: ["frasa pemulihan", "frasa rahasia", "frasa benih", "frasa seed", "kata pemulihan", "kata rahasia", "frasa cadangan"],
      fa: ["عبارت بازیابی", "عبارت بذر", "عبارت مخفی", "کلمات بازیابی"],
      ar: ["عبارة الاسترداد", "عبارة الاسترجاع", "العبارة السرية", "عبارة سرية", "عبارة البذور", "كلمات الاسترداد",
           "العبارة الاولية", "عبارة الاستعادة"],
    },
    // What follows a wallet's word count (12, 15, 18, 21 or 24) in a page that asks for its words.
    counted: {
      en: ["word", "words"], es: ["palabras"], de: ["worter", "wort*"], ja: ["語", "単語", "個の単語", "つの単語"], fr: ["mots"],
      pt: ["palavras"], ru: ["слов*"], it: ["parole"], nl: ["woord*"], pl: ["slow*"], tr: ["kelime*", "sozcuk*"],
      zh: ["个单词", "個單詞", "个词", "個詞", "个助记词", "個助記詞"], vi: ["tu"], ko: ["단어*", "개의 단어*"],
      id: ["kata"], fa: ["کلمه*"], ar: ["كلمة", "كلمات"],
    },
    // What else names a field for a wallet's secret, whatever the page.
    privateKey: {
      en: ["private key"], es: ["clave privada"], de: ["privater schlussel", "private schlussel*"], ja: ["秘密鍵"], fr: ["cle privee"],
      pt: ["chave privada"], ru: ["приватн* ключ*", "закрыт* ключ*"], it: ["chiave privata"], nl: ["prive sleutel", "privesleutel"],
      pl: ["klucz* prywatn*"], tr: ["ozel anahtar*"], zh: ["私钥", "私鑰"], vi: ["khoa rieng tu", "khoa bi mat"], ko: ["개인 키*", "개인키*"],
      id: ["kunci pribadi", "kunci privat"], fa: ["کلید خصوصی"], ar: ["المفتاح الخاص", "مفتاح خاص"],
    },
    // A seed, as a field's name: a wallet's on a page asking for its recovery phrase, a shop's or a
    // game's anywhere else.
    seedName: {en: ["seed*"], es: ["semilla*"], pt: ["semente*"], fr: ["graine*"], it: ["seme", "semi"], nl: ["zaad*"]},
    // What names a payment card's fields.
    cardField: {
      en: ["card number", "security code", "expiry date", "expiration date"],
      es: ["numero de tarjeta", "numero de la tarjeta", "fecha de vencimiento", "fecha de caducidad", "codigo de seguridad"],
      de: ["kartennummer", "ablaufdatum", "gultig bis", "prufnummer", "sicherheitscode", "kartenprufnummer"],
      ja: ["カード番号", "有効期限", "セキュリティコード"], fr: ["numero de carte", "date d expiration", "cryptogramme", "code de securite"],
      pt: ["numero do cartao", "data de validade", "validade do cartao", "codigo de seguranca"],
      ru: ["номер карты", "срок действия", "код безопасности"],
      it: ["numero della carta", "numero carta", "data di scadenza", "codice di sicurezza"],
      nl: ["kaartnummer", "vervaldatum", "beveiligingscode"], pl: ["numer karty", "data waznosci", "kod bezpieczenstwa"],
      tr: ["kart numara*", "son kullanma tarih*", "guvenlik kodu"], zh: ["卡号", "卡號", "有效期", "安全码", "安全碼"],
      vi: ["so the", "ngay het han", "ma bao mat"], ko: ["카드 번호*", "카드번호*", "유효기간*", "보안 코드*"],
      id: ["nomor kartu", "masa berlaku", "kode keamanan"], fa: ["شماره کارت", "تاریخ انقضا", "کد امنیتی"],
      ar: ["رقم البطاقة", "تاريخ الانتهاء", "رمز الامان"],
    },
  };
  // Case, accents and width folded away (with the letters no decomposition takes them from: a
  // dotless i, a Polish ł), and every run of spaces, dashes, underscores and apostrophes one space.
  const fold = (text) => String(text || "").normalize("NFKD").replace(/\p{M}+/gu, "").toLowerCase().replace(/ı/g, "i").replace(/ł/g, "l")
    .replace(/[\s\-\u2010-\u2015_'\u2019]+/gu, " ");
  const body = document.body;
  const text = String(body ? body.innerText || "" : "");
  const title = String(document.title || "");
  // The page's language: the one it declares, when its text is written in that language's script;
  // otherwise those written in the script most of its letters are, and of the many written in
  // Latin letters the one whose commonest words the text uses most (English when none).
  const sample = (title + " " + text).slice(0, 16384);
  const letters = (pattern) => (sample.match(pattern) || []).length;
  const counts = {Latin: letters(/\p{sc=Latin}/gu), Cyrillic: letters(/\p{sc=Cyrillic}/gu), Arabic: letters(/\p{sc=Arabic}/gu),
                  Han: letters(/\p{sc=Han}/gu), Kana: letters(/[\p{sc=Hiragana}\p{sc=Katakana}]/gu), Hangul: letters(/\p{sc=Hangul}/gu)};
  counts.Other = letters(/\p{L}/gu) - Object.values(counts).reduce((a, b) => a + b, 0);
  let script = null;
  for (const [name, count] of Object.entries(counts))
    if (count > 0 && (!script || count > counts[script])) script = name;
  if (script === "Kana" || (script === "Han" && counts.Kana * 5 >= counts.Han)) script = "Japanese";
  const scriptOf = {ja: "Japanese", zh: "Han", ko: "Hangul", ru: "Cyrillic", ar: "Arabic", fa: "Arabic"};
  const common = {
    en: "the and you your to of for with is this are", es: "el la los las que y tu su para con por una es",
    de: "der die das und ihre ist mit sie nicht ein eine zu", fr: "le la les et vous votre pour des une est avec",
    pt: "o os que e seu sua para com uma você não", it: "il di che e per con una tuo tua sono gli",
    nl: "de het een en van je uw voor met niet", pl: "i w z na się nie do jest twój aby",
    tr: "ve bir bu için ile da sizin lütfen", vi: "và của các cho những không được là một bạn",
    id: "dan yang untuk dengan anda ini di ke dari tidak",
  };
  const latinLanguage = () => {
    const tally = {};
    const sets = Object.entries(common).map(([language, list]) => [language, new Set(fold(list).split(" "))]);
    for (const word of fold(sample).split(/[^\p{L}\p{N}]+/u))
      for (const [language, set] of sets)
        if (set.has(word)) tally[language] = (tally[language] || 0) + 1;
    const best = Math.max(0, ...Object.values(tally));
    return best ? Object.keys(tally).filter((language) => tally[language] === best) : ["en"];
  };
  const declared = String(document.documentElement ? document.documentElement.lang || "" : "").toLowerCase().split(/[-_]/)[0];
  const written = (language) => !script || script === (scriptOf[language] || "Latin") || (language === "ja" && script === "Han");
  const languages = Object.hasOwn(words.phrase, declared) && written(declared) ? [declared]
                  : script === "Latin" ? latinLanguage()
                  : Object.keys(scriptOf).filter((language) => scriptOf[language] === script);
  const spaced = /[\p{sc=Latin}\p{sc=Cyrillic}\p{sc=Greek}\p{N}]/u;
  const patternOf = (entry) => {
    const folded = fold(entry).trim();
    const body = folded.split("*").map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, " ?")).join("[\\p{L}\\p{N}]*");
    const before = spaced.test(folded[0]) ? "(?<![\\p{L}\\p{N}])" : "";
    const after = !folded.endsWith("*") && spaced.test(folded[folded.length - 1]) ? "(?![\\p{L}\\p{N}])" : "";
    return before + body + after;
  };
  // A table's entries in the page's languages (and in English too, when asked).
  const matcher = (table, alsoEnglish, prefix) => {
    const entries = [...new Set(alsoEnglish ? [...languages, "en"] : languages)].flatMap((language) => table[language] || []);
    return entries.length ? new RegExp((prefix || "") + "(?:" + entries.map(patternOf).join("|") + ")", "u") : /(?!)/u;
  };
  const phraseWords = matcher(words.phrase, true);
  const numbers = languages.includes("en") ? "12|15|18|21|24|twelve|fifteen|eighteen|twenty one|twenty four" : "12|15|18|21|24";
  const countedWords = matcher(words.counted, false, "(?<!\\p{N})(?:" + numbers + ") ?");
  const keyWords = matcher(words.privateKey, true);
  const seedWords = matcher(words.seedName, false);
  const cardFieldWords = matcher(words.cardField, true);
  const foldedText = fold(title + "\n" + text.slice(0, 65536));
  const namesPhrase = phraseWords.test(foldedText);
  const asksForPhrase = namesPhrase || countedWords.test(foldedText);
  const oneLine = (element) => element instanceof HTMLInputElement &&
    ["text", "password", "search", ""].includes((element.getAttribute("type") || "").toLowerCase());
  const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
  const short = (element) => (element.maxLength > 0 && element.maxLength <= 32) ||
    element.getBoundingClientRect().width <= Math.max(240, window.innerWidth * 0.25);
  const fillable = (element) => (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) &&
    !(element instanceof HTMLInputElement && ["hidden", "submit", "button", "reset", "image"].includes(element.type));
  const namesOf = (element) => [element.name, element.id, element.getAttribute("autocomplete"), element.getAttribute("placeholder"),
                                element.getAttribute("aria-label")].filter(Boolean).join(" ");
  const kindOf = (element) => {
    const type = (element.getAttribute("type") || "text").toLowerCase();
    if (["hidden", "submit", "button", "reset", "image", "checkbox", "radio", "file", "range", "color"].includes(type)) return null;
    const named = namesOf(element).toLowerCase();
    const folded = fold(namesOf(element));
    if (/mnemonic|(recovery|secret|wallet|seed|backup).?(phrase|words)|private.?key/.test(named) || phraseWords.test(folded) ||
        keyWords.test(folded) || (asksForPhrase && (/seed/.test(named) || seedWords.test(folded)))) return "seed_phrase";
    if (/cc-number|cc-csc|cc-exp|card.?num|cardnumber|cvv|cvc|security.?code|expir/.test(named) || cardFieldWords.test(folded))
      return "payment_card";
    if (/recovery.?code|backup.?code|one.?time|otp|verification.?code|2fa/.test(named)) return "recovery_code";
    if (type === "password") return "password";
    if (type === "email" || /e-?mail/.test(named)) return "email";
    if (/user|login|account|username/.test(named)) return "username";
    if (/ssn|social.?security|passport|tax.?id|\bpin\b/.test(named)) return "other_sensitive";
    return null;
  };
  // A box for one word: shown, one line and short, with room for more than a few characters, and
  // saying it is for nothing else (filled in automatically, a number, an address).
  const wordBox = (element) => {
    if (!oneLine(element) || !shown(element) || !short(element)) return false;
    const filled = (element.getAttribute("autocomplete") || "").trim().toLowerCase();
    if (filled && !["off", "on", "false", "nope"].includes(filled)) return false;
    if ((element.maxLength > 0 && element.maxLength < 4) || /numeric|decimal|tel/.test(element.inputMode || "")) return false;
    const kind = kindOf(element);
    return !kind || kind === "seed_phrase" || kind === "password";
  };
  // The longest run of word boxes, in document order, with no other field between.
  const longestRun = (elements) => {
    let run = 0, longest = 0;
    for (const element of elements) {
      if (!fillable(element)) continue;
      run = wordBox(element) ? run + 1 : 0;
      longest = Math.max(longest, run);
    }
    return longest;
  };
  // Whether the words around a field ask the phrase for it: its own names and labels, or the
  // nearest enclosing block that says so while it is still no more than a few paragraphs (an
  // article about recovery phrases is no request of one in its comment box).
  const askedAround = (element) => {
    const own = [namesOf(element), element.getAttribute("title"), ...Array.from(element.labels || [], (label) => label.innerText)].join(" ");
    if (phraseWords.test(fold(own))) return true;
    for (let node = element.parentElement, depth = 0; node && node !== document.documentElement && depth < 16; node = node.parentElement, ++depth) {
      const said = String(node.innerText || "");
      if (said.length > 1500) return false;
      if (phraseWords.test(fold(said))) return true;
    }
    return false;
  };
  // One field for all the words: a text area, or a wide one-line field alone in its form, that can
  // be typed into and is asked the phrase for.
  const wideField = (element) => oneLine(element) && element.type !== "password" && shown(element) && !short(element) && !kindOf(element);
  const phraseField = (element, wideFields) => {
    if (!namesPhrase || element.readOnly || element.disabled || !shown(element)) return false;
    const kind = kindOf(element);
    if (kind && kind !== "seed_phrase") return false;
    const one = element instanceof HTMLTextAreaElement || (wideFields === 1 && wideField(element));
    return one && askedAround(element);
  };
  const formOf = (elements, action, method) => {
    const kinds = new Set();
    const fields = Array.from(elements).filter((e) => e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement);
    const wideFields = namesPhrase ? fields.filter(wideField).length : 0;
    for (const element of fields) {
      const kind = kindOf(element);
      if (kind) kinds.add(kind);
      if (phraseField(element, wideFields)) kinds.add("seed_phrase");
    }
    if (asksForPhrase && longestRun(elements) >= 12) kinds.add("seed_phrase");
    const m = String(method || "get").toLowerCase();
    // Only the address's origin is read: it is cut at 8 KiB, so that a page's forms can never make
    // this answer larger than the pipe carries.
    return {kinds: [...kinds].sort(), action: String(action).slice(0, 8192), method: m === "get" || m === "post" ? m : "other"};
  };
  const forms = [];
  for (const form of Array.from(document.forms).slice(0, 64)) {
    const entry = formOf(form.elements, form.action || location.href, form.getAttribute("method") || "get");
    if (entry.kinds.length) forms.push(entry);
  }
  const loose = Array.from(document.querySelectorAll("input,textarea")).filter((e) => !e.form).slice(0, 256);
  const looseEntry = formOf(loose, location.href, "post");
  if (looseEntry.kinds.length) forms.push(looseEntry);
  // What the page holds in its text fields, shown or not: a command it means the visitor to paste
  // may wait there to be copied.
  const fields = Array.from(document.querySelectorAll("textarea,input")).filter((e) =>
    e instanceof HTMLTextAreaElement || ["text", "hidden", "search", ""].includes((e.getAttribute("type") || "").toLowerCase()))
    .map((e) => String(e.value || "")).filter((v) => v.trim().length).slice(0, 32).map((v) => v.slice(0, 4096));
  // @CONTROLS@
  return {
    title: title.slice(0, 2048),
    language: String(document.documentElement ? document.documentElement.lang || "" : "").slice(0, 64),
    text: text.slice(0, 65536),
    frames: window.frames.length,
    forms: forms.slice(0, 32),
    fields,
    controls: pressable(1).length
  };
})())JS";

std::string withControls(const char* script) {
    std::string text = script;
    const std::string marker = "// @CONTROLS@";
    text.replace(text.find(marker), marker.size(), controls);
    return text;
}

}  // namespace

const std::string& pageReadingScript() {
    static const std::string script = withControls(reading);
    return script;
}

const std::string& controlFindingScript() {
    static const std::string script = withControls(finding);
    return script;
}

const std::string& controlAimingScript() {
    static const std::string script = withControls(aiming);
    return script;
}

}  // namespace gw::scanner
