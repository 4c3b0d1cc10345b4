#include "services/scanner/PageScripts.h"

namespace gw::scanner {

namespace {

// Each hook tells what the page tried and refuses it: no popup opens, nothing reaches the
// clipboard, no permission is asked, no service worker is registered, fullscreen is not entered.
constexpr const char* hooks = R"JS((() => {
  const name = "@BINDING@";
  const binding = globalThis[name];
  try { delete globalThis[name]; } catch (e) {}
  if (typeof binding !== "function") return;
  // A popup's address may hold a whole file (a data: address): it is told up to a larger bound.
  const tell = (code, detail) => {
    try { binding(JSON.stringify({code, detail: String(detail || "").slice(0, code === "popup" ? @POPUP_BOUND@ : 4096)})); } catch (e) {}
  };
  const refuse = () => Promise.reject(new DOMException("Not allowed", "NotAllowedError"));
  const wrap = (owner, key, code, answer, detailOf) => {
    if (!owner || typeof owner[key] !== "function") return;
    const original = owner[key];
    Object.defineProperty(owner, key, {configurable: true, writable: true, value: function (...args) {
      tell(code, detailOf ? detailOf(args) : "");
      return answer ? answer.apply(this, args) : original.apply(this, args);
    }});
  };
  // The popup is refused, and the address it asked for is told as the page would have resolved it.
  const Address = URL, baseOf = Object.getOwnPropertyDescriptor(Node.prototype, "baseURI").get;
  wrap(window, "open", "popup", () => null, (a) => {
    try {
      const asked = a[0] === undefined ? "" : String(a[0]);
      return asked === "" ? "about:blank" : new Address(asked, baseOf.call(document)).href;
    } catch (e) { return ""; }
  });
  wrap(Element.prototype, "requestFullscreen", "fullscreen", refuse);
  wrap(Element.prototype, "webkitRequestFullscreen", "fullscreen", () => undefined);
  if (navigator.clipboard) {
    wrap(navigator.clipboard, "writeText", "clipboard_write", refuse, (a) => a[0]);
    wrap(navigator.clipboard, "write", "clipboard_write", refuse);
  }
  // Copying through the older command copies the selection, which inside a text field is the
  // field's own and not the document's.
  const selectedText = () => {
    const field = document.activeElement;
    if (field && (field instanceof HTMLTextAreaElement || field instanceof HTMLInputElement) &&
        typeof field.selectionStart === "number" && field.selectionEnd > field.selectionStart)
      return String(field.value).slice(field.selectionStart, field.selectionEnd);
    return String(document.getSelection ? document.getSelection() : "");
  };
  wrap(Document.prototype, "execCommand", "clipboard_write_command", function (command) {
    if (String(command).toLowerCase() === "copy" || String(command).toLowerCase() === "cut") {
      tell("clipboard_write", selectedText());
      return false;
    }
    return false;
  });
  if (globalThis.Notification) wrap(Notification, "requestPermission", "permission_request", () => Promise.resolve("denied"));
  if (navigator.geolocation) {
    wrap(navigator.geolocation, "getCurrentPosition", "permission_request", () => undefined);
    wrap(navigator.geolocation, "watchPosition", "permission_request", () => 0);
  }
  if (navigator.mediaDevices) wrap(navigator.mediaDevices, "getUserMedia", "permission_request", refuse);
  if (navigator.serviceWorker) wrap(Object.getPrototypeOf(navigator.serviceWorker), "register", "service_worker", refuse);
  wrap(Navigator.prototype, "registerProtocolHandler", "custom_protocol", () => undefined, (a) => a[0]);
  const noted = new Set();
  const fingerprint = (owner, key, api) => wrap(owner, key, "fingerprinting_api", null, () => api);
  fingerprint(HTMLCanvasElement.prototype, "toDataURL", "canvas");
  fingerprint(CanvasRenderingContext2D.prototype, "getImageData", "canvas-pixels");
  if (globalThis.WebGLRenderingContext) fingerprint(WebGLRenderingContext.prototype, "getParameter", "webgl");
  if (globalThis.OfflineAudioContext) fingerprint(OfflineAudioContext.prototype, "startRendering", "audio");
  fingerprint(Navigator.prototype, "getBattery", "battery");
  // Code that was decoded before it runs: what atob, unescape and String.fromCharCode answered is
  // kept for a while (longer answers one by one, answers of a character or two as one running
  // text, since such code is often built a character at a time), and code given to eval or
  // Function that is made of it is obfuscated. The size of code alone says nothing.
  const decoded = [];
  let decodedRun = "";
  const remember = (text) => {
    if (typeof text !== "string" || !text.length) return;
    if (text.length >= 4) {
      decoded.push(text.slice(0, 65536));
      if (decoded.length > 64) decoded.shift();
    } else {
      decodedRun += text;
      if (decodedRun.length > 65536) decodedRun = decodedRun.slice(-32768);
    }
  };
  const decodes = (owner, key) => {
    if (!owner || typeof owner[key] !== "function") return;
    const original = owner[key];
    Object.defineProperty(owner, key, {configurable: true, writable: true, value: function (...args) {
      const text = original.apply(this, args);
      remember(text);
      return text;
    }});
  };
  decodes(globalThis, "atob");
  decodes(globalThis, "unescape");
  decodes(String, "fromCharCode");
  const wasDecoded = (code) => {
    const text = String(code).trim();
    if (text.length < 4) return false;
    if (text.length >= 8 && decodedRun.includes(text)) return true;
    return decoded.some((piece) => text.includes(piece.trim()) && piece.trim().length >= 4 &&
                                   (piece.trim().length >= 32 || piece.trim().length * 2 >= text.length));
  };
  const escaped = (text) => {
    const escapes = (text.match(/\\x[0-9a-f]{2}|\\u[0-9a-f]{4}/gi) || []).length;
    return text.length > 200 && escapes * 4 > text.length * 0.3;
  };
  const looksObfuscated = (code) => typeof code === "string" && (wasDecoded(code) || escaped(code));
  const originalEval = globalThis.eval;
  globalThis.eval = function (code) { if (looksObfuscated(code)) tell("obfuscated_script", ""); return originalEval(code); };
  const OriginalFunction = globalThis.Function;
  const WrappedFunction = function (...args) { if (args.length && looksObfuscated(String(args[args.length - 1]))) tell("obfuscated_script", ""); return OriginalFunction(...args); };
  WrappedFunction.prototype = OriginalFunction.prototype;
  globalThis.Function = WrappedFunction;
  // A function's constructor reaches Function too, without naming it.
  try { Object.defineProperty(OriginalFunction.prototype, "constructor", {configurable: true, writable: true, value: WrappedFunction}); } catch (e) {}
  // @WATCHING@
  void noted;
})();)JS";

// The visit watches the page until it is quiet: a change to one of its documents is told, and so
// is a timer the page sets to run within the time the visit may still wait for it (a repeating
// one for its first run), each at most a few times a second. What the page does at once, or long
// after, is no reason to wait.
constexpr const char* watching = R"JS(const setTimer = globalThis.setTimeout;
  const clock = () => performance.now();
  // A change told late says how long ago it was.
  let changeToldAt = -Infinity, changeToldLater = false, changedAt = 0;
  const changed = () => {
    changedAt = clock();
    if (changedAt - changeToldAt >= 150) { changeToldAt = changedAt; tell("page_changed", "0"); return; }
    if (changeToldLater) return;
    changeToldLater = true;
    setTimer.call(globalThis, () => {
      changeToldLater = false;
      changeToldAt = clock();
      tell("page_changed", String(Math.round(changeToldAt - changedAt)));
    }, 150);
  };
  try { new MutationObserver(changed).observe(document, {subtree: true, childList: true, attributes: true, characterData: true}); } catch (e) {}
  let dueTold = -Infinity;
  const timed = (key) => {
    const original = globalThis[key];
    if (typeof original !== "function") return;
    Object.defineProperty(globalThis, key, {configurable: true, writable: true, value: function (handler, delay, ...rest) {
      const wait = Number(delay) || 0;
      if (wait >= 50 && wait <= @HORIZON@ && clock() + wait > dueTold + 100) {
        dueTold = clock() + wait;
        tell("timer_set", String(Math.round(wait)));
      }
      return original.call(globalThis, handler, delay, ...rest);
    }});
  };
  timed("setTimeout");
  timed("setInterval");)JS";

// Field kinds from what an input says about itself; the first matching kind wins. A recovery
// phrase is also asked for by a page that says so in its text and shows a run of many short
// fields, one per word, whatever the fields are named; or by a form that is nothing but such a
// run, alike fields of a wallet's word count, where nothing else explains it.
constexpr const char* reading = R"JS((() => {
  // The words behind the findings read from a page's text and fields, in the languages most used
  // on the web: English, Spanish, German, Japanese, French, Portuguese, Russian, Italian, Dutch,
  // Polish, Turkish, Chinese, Vietnamese, Korean, Indonesian, Persian and Arabic. An entry matches
  // without regard to case, accents, or the spaces and dashes between its words; "*" stands for
  // the rest of a word (an ending or a particle). Entries in languages written with spaces match
  // whole words only.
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
    // What else names a field for a wallet's secret.
    seedField: {
      en: ["seed", "private key"], es: ["clave privada", "semilla"], de: ["privater schlussel", "private schlussel*"],
      ja: ["秘密鍵"], fr: ["cle privee"], pt: ["chave privada", "semente"], ru: ["приватн* ключ*", "закрыт* ключ*"],
      it: ["chiave privata"], nl: ["prive sleutel", "privesleutel"], pl: ["klucz* prywatn*"], tr: ["ozel anahtar*"],
      zh: ["私钥", "私鑰"], vi: ["khoa rieng tu", "khoa bi mat"], ko: ["개인 키*", "개인키*"], id: ["kunci pribadi", "kunci privat"],
      fa: ["کلید خصوصی"], ar: ["المفتاح الخاص", "مفتاح خاص"],
    },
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
  // Case, accents and width folded away, and every run of spaces, dashes, underscores and
  // apostrophes one space.
  const fold = (text) => String(text || "").normalize("NFKD").replace(/\p{M}+/gu, "").toLowerCase().replace(/ı/g, "i")
    .replace(/[\s\-\u2010-\u2015_'\u2019]+/gu, " ");
  const spaced = /[\p{sc=Latin}\p{sc=Cyrillic}\p{sc=Greek}\p{N}]/u;
  const patternOf = (entry) => {
    const folded = fold(entry).trim();
    const body = folded.split("*").map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, " ?")).join("[\\p{L}\\p{N}]*");
    const before = spaced.test(folded[0]) ? "(?<![\\p{L}\\p{N}])" : "";
    const after = !folded.endsWith("*") && spaced.test(folded[folded.length - 1]) ? "(?![\\p{L}\\p{N}])" : "";
    return before + body + after;
  };
  const matcher = (table, prefix) =>
    new RegExp((prefix || "") + "(?:" + Object.values(table).flat().map(patternOf).join("|") + ")", "u");
  const phraseWords = matcher(words.phrase);
  const countedWords = matcher(words.counted, "(?<!\\p{N})(?:12|15|18|21|24|twelve|fifteen|eighteen|twenty one|twenty four) ?");
  const seedFieldWords = matcher(words.seedField);
  const cardFieldWords = matcher(words.cardField);
  const body = document.body;
  const text = String(body ? body.innerText || "" : "");
  const foldedText = fold(text.slice(0, 65536));
  const asksForPhrase = phraseWords.test(foldedText) || countedWords.test(foldedText);
  const oneLine = (element) => element instanceof HTMLInputElement &&
    ["text", "password", "search", ""].includes((element.getAttribute("type") || "").toLowerCase());
  const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
  const short = (element) => (element.maxLength > 0 && element.maxLength <= 32) ||
    element.getBoundingClientRect().width <= Math.max(240, window.innerWidth * 0.25);
  const fillable = (element) => (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) &&
    !(element instanceof HTMLInputElement && ["hidden", "submit", "button", "reset", "image"].includes(element.type));
  // The longest run of shown one-line short fields, in document order, with nothing else between.
  const longestRun = (elements) => {
    let run = 0, longest = 0;
    for (const element of elements) {
      if (!fillable(element)) continue;
      run = oneLine(element) && shown(element) && short(element) ? run + 1 : 0;
      longest = Math.max(longest, run);
    }
    return longest;
  };
  const namesOf = (element) => [element.name, element.id, element.getAttribute("autocomplete"), element.getAttribute("placeholder"),
                                element.getAttribute("aria-label")].filter(Boolean).join(" ");
  const kindOf = (element) => {
    const type = (element.getAttribute("type") || "text").toLowerCase();
    if (["hidden", "submit", "button", "reset", "image", "checkbox", "radio", "file", "range", "color"].includes(type)) return null;
    const named = namesOf(element).toLowerCase();
    const folded = fold(namesOf(element));
    if (/seed|mnemonic|recovery.?phrase|secret.?phrase|wallet.?phrase|private.?key/.test(named) ||
        phraseWords.test(folded) || seedFieldWords.test(folded)) return "seed_phrase";
    if (/cc-number|cc-csc|cc-exp|card.?num|cardnumber|cvv|cvc|security.?code|expir/.test(named) || cardFieldWords.test(folded))
      return "payment_card";
    if (/recovery.?code|backup.?code|one.?time|otp|verification.?code|2fa/.test(named)) return "recovery_code";
    if (type === "password") return "password";
    if (type === "email" || /e-?mail/.test(named)) return "email";
    if (/user|login|account|username/.test(named)) return "username";
    if (/ssn|social.?security|passport|tax.?id|\bpin\b/.test(named)) return "other_sensitive";
    return null;
  };
  // A wallet's words one to a field: every field of the form is one run of a wallet's word count,
  // each long enough for a word, none filled in automatically or saying it is for anything else,
  // all named alike but for a number (or not named at all). A code's boxes take a character or a
  // digit each; a sign-up form's fields are named each for its own purpose.
  const walletShape = (elements) => {
    const fields = Array.from(elements).filter(fillable);
    if (![12, 15, 18, 21, 24].includes(fields.length) || longestRun(fields) !== fields.length) return false;
    const names = new Set();
    for (const field of fields) {
      const filled = (field.getAttribute("autocomplete") || "").trim().toLowerCase();
      if (filled && !["off", "on", "false", "nope"].includes(filled)) return false;
      if ((field.maxLength > 0 && field.maxLength < 4) || /numeric|decimal|tel/.test(field.inputMode || "")) return false;
      if (kindOf(field) && kindOf(field) !== "seed_phrase") return false;
      names.add(fold(namesOf(field)).replace(/[\p{N}\s#.:]+/gu, ""));
    }
    return names.size <= 1;
  };
  const formOf = (elements, action, method) => {
    const kinds = new Set();
    for (const element of elements) {
      if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement)) continue;
      const kind = kindOf(element);
      if (kind) kinds.add(kind);
    }
    if ((asksForPhrase && longestRun(elements) >= 12) || walletShape(elements)) kinds.add("seed_phrase");
    const m = String(method || "get").toLowerCase();
    return {kinds: [...kinds].sort(), action: String(action), method: m === "get" || m === "post" ? m : "other"};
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
  return {
    title: String(document.title || "").slice(0, 2048),
    language: String(document.documentElement ? document.documentElement.lang || "" : "").slice(0, 64),
    text: text.slice(0, 65536),
    frames: window.frames.length,
    forms: forms.slice(0, 32),
    fields
  };
})())JS";

}  // namespace

std::string behaviourHookScript(const std::string& bindingName, std::chrono::milliseconds horizon) {
    std::string script = hooks;
    const auto fill = [&](const std::string& marker, const std::string& text) { script.replace(script.find(marker), marker.size(), text); };
    fill("@BINDING@", bindingName);
    fill("// @WATCHING@", watching);
    fill("@HORIZON@", std::to_string(horizon.count()));
    fill("@POPUP_BOUND@", std::to_string(popupAddressBound));
    return script;
}

const std::string& pageReadingScript() {
    static const std::string script = reading;
    return script;
}

}  // namespace gw::scanner
