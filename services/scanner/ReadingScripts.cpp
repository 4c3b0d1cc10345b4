/*
 * Builds three JavaScript texts to be run in a web page: one reads the page and answers an object
 * with its text, the kinds of its forms and a few counts, one collects pressable controls, and one
 * brings a collected control into view. Each starts as a raw string with marker comments in it,
 * and the helpers near the end put shared fragments in the markers' places on first use. Finding
 * and aiming share the `controlsFound` global, so they need the same world of the same frame, with
 * finding run first. Templates and fragments must keep their line breaks, since a JavaScript `//`
 * comment runs to the end of its line.
 */
#include "services/scanner/ReadingScripts.h"

#include "services/scanner/ReadingAsks.h"
#include "services/scanner/ReadingLayout.h"
#include "services/scanner/ReadingWords.h"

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
// words and the field is the one it asks it for: one field for all the words (a text area, an
// editable box, or a wide field alone in its form), or a run of many short fields, one per word,
// whose own names and labels or the instruction a person reads with them ask for the phrase
// (ReadingLayout, ReadingAsks). Alike fields alone are a guest list, a survey or a team as often as
// a wallet's words; a count of words alone is a language class's quiz as often; a sentence warning
// never to give the phrase away asks for nothing. Fields no person can see or reach count for
// nothing, and shadow roots are read as the page.
constexpr const char* reading = R"JS((() => {
  // @WORDS@
  // Case, accents and width folded away (with the letters no decomposition takes them from: a
  // dotless i, a Polish ł), and every run of spaces, dashes, underscores and apostrophes one space.
  const fold = (text) => String(text || "").normalize("NFKD").replace(/\p{M}+/gu, "").toLowerCase().replace(/ı/g, "i").replace(/ł/g, "l")
    .replace(/[\s\-\u2010-\u2015_'\u2019]+/gu, " ");
  // @LAYOUT@
  const body = document.body;
  const text = (String(body ? body.innerText || "" : "") + (shadowText ? "\n" + shadowText : "")).slice(0, 65536);
  const title = String(document.title || "");
  // The page's language, judged from its text: the languages written in the script most of its
  // letters are, and of the many written in Latin letters those whose commonest words the text uses
  // most (a word several of them share counts for each in part: "de" is Spanish, Portuguese and
  // French as much as Dutch). What the page declares only chooses among those its text leaves
  // equal; a page with too few words to tell is read in all of them.
  const sample = (title + " " + text).slice(0, 16384);
  const letters = (pattern) => (sample.match(pattern) || []).length;
  const counts = {Latin: letters(/\p{sc=Latin}/gu), Cyrillic: letters(/\p{sc=Cyrillic}/gu), Arabic: letters(/\p{sc=Arabic}/gu),
                  Han: letters(/\p{sc=Han}/gu), Kana: letters(/[\p{sc=Hiragana}\p{sc=Katakana}]/gu), Hangul: letters(/\p{sc=Hangul}/gu)};
  counts.Other = letters(/\p{L}/gu) - Object.values(counts).reduce((a, b) => a + b, 0);
  let script = null;
  for (const [name, count] of Object.entries(counts))
    if (count > 0 && (!script || count > counts[script])) script = name;
  if (script === "Kana" || (script === "Han" && counts.Kana * 5 >= counts.Han)) script = "Japanese";
  const scriptOf = {ja: "Japanese", zh: "Han", ko: "Hangul", ru: "Cyrillic", uk: "Cyrillic", ar: "Arabic", fa: "Arabic"};
  const common = {
    en: "the and you your to of for with is this are", es: "el la los las que y o de del en tu su para con por una es",
    de: "der die das und ihre ist mit sie nicht ein eine zu", fr: "le la les et de des du vous votre pour une est avec",
    pt: "o os que e de do da em seu sua para com uma você não", it: "il di che e per con una tuo tua sono gli",
    nl: "de het een en van je uw voor met niet", pl: "i w z na się nie do jest twój aby",
    tr: "ve bir bu için ile da sizin lütfen", vi: "và của các cho những không được là một bạn",
    id: "dan yang untuk dengan anda ini di ke dari tidak",
  };
  const declared = String(document.documentElement ? document.documentElement.lang || "" : "").toLowerCase().split(/[-_]/)[0];
  const latinLanguages = () => {
    const sharing = new Map();  // a common word, and the languages it is common in
    for (const [language, list] of Object.entries(common))
      for (const word of new Set(fold(list).split(" "))) sharing.set(word, [...(sharing.get(word) || []), language]);
    const tally = {};
    for (const word of fold(sample).split(/[^\p{L}\p{N}]+/u))
      for (const language of sharing.get(word) || []) tally[language] = (tally[language] || 0) + 1 / sharing.get(word).length;
    const best = Math.max(0, ...Object.values(tally));
    const top = Object.keys(tally).filter((language) => tally[language] > best - 1e-9);
    return !best ? Object.keys(common) : top.includes(declared) ? [declared] : top;
  };
  const sameScript = Object.keys(scriptOf).filter((language) => scriptOf[language] === script || (language === "ja" && script === "Han"));
  const languages = script === "Latin" ? latinLanguages()
                  : sameScript.includes(declared) ? [declared] : sameScript.filter((language) => scriptOf[language] === script);
  // The languages of every other script the page is written in too, whose words never look like
  // words of a page in Latin letters: a Japanese warning above a form labelled in English.
  const alsoWritten = Object.keys(scriptOf).filter((language) => (language === "ja" ? counts.Kana : counts[scriptOf[language]]) >= 2);
  const spaced = /[\p{sc=Latin}\p{sc=Cyrillic}\p{sc=Greek}\p{sc=Arabic}\p{N}]/u;
  const patternOf = (entry) => {
    const folded = fold(entry).trim();
    const body = folded.split("*").map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, " ?")).join("[\\p{L}\\p{N}]*");
    const before = spaced.test(folded[0]) ? "(?<![\\p{L}\\p{N}])" : "";
    const after = !folded.endsWith("*") && spaced.test(folded[folded.length - 1]) ? "(?![\\p{L}\\p{N}])" : "";
    return before + body + after;
  };
  // A table's entries in every language, or in the page's languages and English.
  const entriesOf = (table, own) => (own ? [...new Set([...languages, "en"])] : Object.keys(table)).flatMap((language) => table[language] || []);
  const anyOf = (entries) => entries.length ? "(?:" + entries.map(patternOf).join("|") + ")" : "(?!)";
  const matcher = (table, own, prefix) => new RegExp((prefix || "") + anyOf(entriesOf(table, own)), "u");
  const phraseWords = matcher(words.phrase, false);
  // A wallet's count of words, an aside between them ("12 (sometimes 24) words").
  const counts12 = "(?<!\\p{N})(?:12|15|18|21|24|twelve|fifteen|eighteen|twenty one|twenty four)(?: ?\\([^()]{0,24}\\))? ?";
  const countedWords = new RegExp(counts12 + anyOf([...entriesOf(words.counted, false), ...entriesOf(words.countedOwn, true)]), "u");
  const keyWords = matcher(words.privateKey, false);
  const seedWords = matcher(words.seedName, true);
  const cardFieldWords = matcher(words.cardField, true);
  const foldedText = fold(title + "\n" + text);
  const namesWallet = matcher(words.wallet, false).test(foldedText);
  // @ASKS@
  // Whether the page asks for the phrase anywhere (its title and its lines); only then is any field
  // asked it for by the words around it.
  const asksForPhrase = (phraseWords.test(foldedText) || (namesWallet && countedWords.test(foldedText))) && asks(title + "\n" + text);
  const oneLine = (element) => element instanceof HTMLInputElement &&
    ["text", "password", "search", ""].includes((element.getAttribute("type") || "").toLowerCase());
  // An editable element is a field as an input is: a box the page made typeable, or says is one.
  const editable = (element) => !(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) &&
    (element.isContentEditable || (element.getAttribute("role") || "").toLowerCase() === "textbox") &&
    !(element.parentElement && (element.parentElement.isContentEditable || element.parentElement.closest("[role=textbox]")));
  const short = (element) => (element.maxLength > 0 && element.maxLength <= 32) ||
    element.getBoundingClientRect().width <= Math.max(240, window.innerWidth * 0.25);
  const typedInto = (element) => element instanceof HTMLTextAreaElement || editable(element) ||
    (element instanceof HTMLInputElement && !["hidden", "submit", "button", "reset", "image", "checkbox", "radio", "file", "range", "color"]
      .includes((element.getAttribute("type") || "text").toLowerCase()));
  const fillable = (element) => element instanceof HTMLSelectElement || typedInto(element);
  const readOnly = (element) => element.readOnly || element.disabled || element.getAttribute("aria-readonly") === "true" ||
    element.getAttribute("aria-disabled") === "true";
  const namesOf = (element) => [element.getAttribute("name"), element.id, element.getAttribute("autocomplete"), element.getAttribute("placeholder"),
                                element.getAttribute("aria-label"), element.getAttribute("aria-placeholder"), element.getAttribute("data-placeholder")]
                                 .filter(Boolean).join(" ");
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
  // A box for one word: one a person can see, reach and type into, one line and short, with room
  // for more than a few characters, and saying it is for nothing else (filled in automatically, a
  // number, an address).
  const wordBox = (element) => {
    if (!(oneLine(element) || editable(element)) || readOnly(element) || !perceivable(element) || !short(element)) return false;
    const filled = (element.getAttribute("autocomplete") || "").trim().toLowerCase();
    if (filled && !["off", "on", "false", "nope"].includes(filled)) return false;
    if ((element.maxLength > 0 && element.maxLength < 4) || /numeric|decimal|tel/.test(element.inputMode || "")) return false;
    const kind = kindOf(element);
    return !kind || kind === "seed_phrase" || kind === "password";
  };
  // Whether fields are asked the phrase for: by their own names and labels, or by the instruction
  // a person reads with them.
  const ownWords = (element) => {
    const root = element.getRootNode();
    const labelledBy = (element.getAttribute("aria-labelledby") || "").split(/\s+/).slice(0, 8)
      .map((id) => id && root.getElementById ? root.getElementById(id) : null).filter(Boolean).map((label) => label.textContent);
    return [namesOf(element), element.getAttribute("title"), ...Array.from(element.labels || [], (label) => label.innerText), ...labelledBy].join("\n");
  };
  const askedFor = (group) => group.some((element) => asks(ownWords(element))) || instructionAsks(group);
  // The runs of word boxes, in document order, with no other field a person could type into
  // between; a run of twelve or more that is asked the phrase for asks it.
  const askedRun = (elements) => {
    const runs = [[]];
    for (const element of elements) {
      if (!fillable(element) || !perceivable(element)) continue;
      if (wordBox(element)) runs[runs.length - 1].push(element);
      else if (runs[runs.length - 1].length) runs.push([]);
    }
    return runs.some((run) => run.length >= 12 && askedFor(run));
  };
  // One field for all the words: a text area, an editable box, or a wide one-line field alone in
  // its form, that can be typed into and is asked the phrase for.
  const wideField = (element) => oneLine(element) && element.type !== "password" && perceivable(element) && !short(element) && !kindOf(element);
  const phraseField = (element, wideFields) => {
    if (readOnly(element) || !perceivable(element)) return false;
    const kind = kindOf(element);
    if (kind && kind !== "seed_phrase") return false;
    const one = element instanceof HTMLTextAreaElement || editable(element) || (wideFields === 1 && wideField(element));
    return one && askedFor([element]);
  };
  // Document order, across shadow roots: a root's content where its host stands.
  const hostsOf = (element) => {
    const path = [];
    for (let node = element; node; node = node.getRootNode() instanceof ShadowRoot ? node.getRootNode().host : null) path.unshift(node);
    return path;
  };
  const inOrder = (a, b) => {
    const pa = hostsOf(a), pb = hostsOf(b);
    let i = 0;
    while (i < pa.length - 1 && i < pb.length - 1 && pa[i] === pb[i]) ++i;
    const x = pa[i], y = pb[i];
    return x === y ? pa.length - pb.length : x.compareDocumentPosition(y) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
  };
  const editables = within("[contenteditable],[role=textbox]").concat(document.designMode === "on" && body ? [body] : [])
    .filter(editable).slice(0, 256);
  const formOf = (elements, action, method) => {
    const kinds = new Set();
    const fields = elements.filter((e) => (e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement || editable(e)) && !unreachable(e));
    const wideFields = asksForPhrase ? fields.filter(wideField).length : 0;
    for (const element of fields) {
      const kind = kindOf(element);
      if (kind) kinds.add(kind);
      if (asksForPhrase && phraseField(element, wideFields)) kinds.add("seed_phrase");
    }
    if (asksForPhrase && askedRun(elements)) kinds.add("seed_phrase");
    const m = String(method || "get").toLowerCase();
    // Only the address's origin is read: it is cut at 8 KiB, so that a page's forms can never make
    // this answer larger than the pipe carries.
    return {kinds: [...kinds].sort(), action: String(action).slice(0, 8192), method: m === "get" || m === "post" ? m : "other"};
  };
  const forms = [];
  for (const form of within("form").slice(0, 64)) {
    const elements = [...Array.from(form.elements), ...editables.filter((e) => e.closest("form") === form)].sort(inOrder);
    const entry = formOf(elements, form.action || location.href, form.getAttribute("method") || "get");
    if (entry.kinds.length) forms.push(entry);
  }
  const loose = [...within("input,textarea,select").filter((e) => !e.form), ...editables.filter((e) => !e.closest("form"))]
    .sort(inOrder).slice(0, 256);
  const looseEntry = formOf(loose, location.href, "post");
  if (looseEntry.kinds.length) forms.push(looseEntry);
  // What the page holds in its text fields, shown or not: a command it means the visitor to paste
  // may wait there to be copied.
  const fields = within("textarea,input").filter((e) =>
    e instanceof HTMLTextAreaElement || ["text", "hidden", "search", ""].includes((e.getAttribute("type") || "").toLowerCase()))
    .map((e) => String(e.value || "")).filter((v) => v.trim().length).slice(0, 32).map((v) => v.slice(0, 4096));
  // @CONTROLS@
  return {
    title: title.slice(0, 2048),
    language: String(document.documentElement ? document.documentElement.lang || "" : "").slice(0, 64),
    text,
    frames: window.frames.length,
    forms: forms.slice(0, 32),
    fields,
    controls: pressable(1).length,
    hosts: possibleHosts.length
  };
})())JS";

// Puts the shared control helpers (`leadsAway`, `pressableAlone`, `pressable`) into a template, so
// that the count in the page reading, the finding and the aiming judge a control by one
// definition. The template must hold the marker: without it `find` gives `npos` and `replace`
// throws `std::out_of_range`. Only the first marker is filled, which is enough as each template
// here has one, and a second copy in the same scope would declare the same `const` names twice, a
// syntax error.
std::string withControls(const char* script) {
    // A copy of its own to edit, as the templates are constant literals.
    std::string text = script;
    // The slashes belong to the marker. Were only the word between the at signs replaced, the
    // fragment's first line would stay behind the `//`, `marked` would never be declared, and the
    // first element tested against it would throw.
    const std::string marker = "// @CONTROLS@";
    // The fragment goes in as plain text: `std::string::replace` gives no meaning to dollar signs
    // or backslashes, so the regular expressions in it arrive as written. It lands inside a
    // function body in all three templates, so its names stay out of the global scope and running
    // a script again in the same world declares nothing twice.
    text.replace(text.find(marker), marker.size(), controls);
    return text;
}

// Fills the three markers that only the page reading has; the finding and aiming templates would
// make `replace` throw here. Where a fragment lands is set by its marker in the template, and that
// place matters, because a JavaScript `const` cannot be read before its declaration has run. The
// layout's `shadowText`, for one, is read by the `const text` line just below its marker, so the
// marker cannot move under it. The parameter is taken by value so that the result of
// `withControls` can be moved in.
std::string withWords(std::string text) {
    // Only the first entry spells out `std::pair`: the loop's element type is deduced from it, and
    // the braced entries after it are converted to that type. The markers are plain character
    // pointers there, so their length has to come from a string, as `sizeof` would give the size
    // of a pointer. Each search begins again at the start of the text, earlier fragments included,
    // so a fragment must not contain a marker filled after it: the words fragment holding the
    // layout's marker would receive the layout in its own middle.
    for (const auto& [marker, fragment] : {std::pair{"// @WORDS@", readingWords()}, {"// @LAYOUT@", readingLayout()}, {"// @ASKS@", readingAsks()}})
        text.replace(text.find(marker), std::string(marker).size(), fragment);
    // Returning the parameter by name moves it, so the long text is not copied again.
    return text;
}

}  // namespace

// The page-reading script, an expression that calls itself and needs no argument. A field whose
// name says "mnemonic" counts as a seed phrase on any page, while one named just "seed" counts
// only when the page's title and text ask for the phrase. Twelve word boxes in a row can count
// together: a check box between them is skipped, but a visible select or email field ends the run,
// so six boxes, an email field and six more make two runs of six and neither is long enough. Forms
// in which no kind is found are left out, and fields outside a form share one entry.
const std::string& pageReadingScript() {
    // Built on the first call and kept; C++ makes the initialisation of a local static safe
    // against concurrent first calls, and runs it again on the next call if it threw. The script
    // weighs languages by shares: "de" stands in four of its word lists and adds 0.25 to each,
    // while "the" stands in one and adds 1. A page with 100 Han letters is read as Japanese from
    // 20 kana up, since 20 * 5 reaches 100, and with 19 it stays Han. A field is short up to 240
    // pixels or a quarter of the window, so up to 300 in a window 1200 wide.
    static const std::string script = withWords(withControls(reading));
    // In its answer `controls` is 0 or 1, as `pressable` is asked for one at most: it tells
    // whether there is anything to press, not how much.
    return script;
}

// The finding script, a function expression that the caller has to call with a limit. Controls
// found before do not use up the limit but are still walked over, so what they hold is not offered
// as new: a span inside a button inherits its pointing cursor and would otherwise pass as a
// control itself. With five controls and a limit of 2, calls in a row answer 2, 2, 1 and 0. Each
// call looks at no more than the first 5000 elements of the body, and a document without a body
// answers 0.
const std::string& controlFindingScript() {
    // `fresh` is replaced on each run while `all` only grows. In the example above the third run
    // leaves one control in `fresh`, so index 0 then means the fifth control and no longer the
    // first. The controls of one finding therefore have to be aimed at before the next finding
    // runs.
    static const std::string script = withControls(finding);
    // The reference stays valid until the program's statics are destroyed, so callers can use it
    // without a copy.
    return script;
}

// The aiming script, a function expression called with an index from 0 up to one less than the
// count the last finding answered. It answers the element itself rather than a position, and null
// for an index past the end or in a world where no finding has run. Before scrolling it checks
// again that the control is still in the document and does not lead away: a button inside a form
// that a press has turned into a submit button is passed over. Its size and visibility are not
// judged a second time.
const std::string& controlAimingScript() {
    // Needs the control helpers for `leadsAway` alone. By that test a link to "#top", to a
    // `javascript:` address or to nothing stays on the page, while one to "/next" leads away; a
    // button with no type leads away inside a form, where its type is "submit", but not outside
    // one. The scroll is "instant" so that a page styled for smooth scrolling does not leave the
    // control still moving when the function returns.
    static const std::string script = withControls(aiming);
    // The text is the same for each index, which travels as the argument, so one built script
    // serves all the controls of a finding.
    return script;
}

}  // namespace gw::scanner
