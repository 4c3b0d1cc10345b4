/*
 * Builds the JavaScript that wraps a page's popup, clipboard, permission, fingerprinting, decoding
 * and code-evaluating functions, and reports through one binding. The hooks text is a closure: it
 * takes the binding off the global object, then defines tell, which sends a JSON object of a code
 * and a detail and which the wrappers share. Some wrappers answer in the original's place, while
 * the fingerprinting, decoding, eval and Function ones still run the original. The watching text
 * has no closure of its own and calls the tell of the first, so it works only once spliced in
 * there. behaviourHookScript joins the two and fills in the values.
 */
#include "services/scanner/PageScripts.h"

namespace gw::scanner {

namespace {

// Each hook tells what the page tried and refuses it: no popup opens, nothing reaches a clipboard
// but the cell's own, no permission is asked, no service worker is registered, fullscreen is not
// entered.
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
  // Copying through the older command fires the page's own `copy` (or `cut`) listeners, which may
  // put a text of their own in the selection's place (clipboardData.setData, the default
  // prevented): the command runs, in the cell's own clipboard, and what its listeners set is told,
  // else the selection it copied. A selection inside a text field is the field's own, not the
  // document's. Any other command is refused.
  const selectedText = () => {
    const field = document.activeElement;
    if (field && (field instanceof HTMLTextAreaElement || field instanceof HTMLInputElement) &&
        typeof field.selectionStart === "number" && field.selectionEnd > field.selectionStart)
      return String(field.value).slice(field.selectionStart, field.selectionEnd);
    return String(document.getSelection ? document.getSelection() : "");
  };
  let copying = null;
  for (const kind of ["copy", "cut"])
    EventTarget.prototype.addEventListener.call(window, kind, (event) => { copying = event; }, true);
  const setData = DataTransfer.prototype.setData;
  Object.defineProperty(DataTransfer.prototype, "setData", {configurable: true, writable: true, value: function (...args) {
    if (copying && this === copying.clipboardData && /^text/i.test(String(args[0]))) tell("clipboard_write", args[1]);
    return setData.apply(this, args);
  }});
  const execCommand = Document.prototype.execCommand;
  Object.defineProperty(Document.prototype, "execCommand", {configurable: true, writable: true, value: function (...args) {
    const command = String(args[0]).toLowerCase();
    if (command !== "copy" && command !== "cut") return false;
    const selection = selectedText();
    copying = null;
    let done = false;
    try { done = execCommand.apply(this, args); } catch (e) {}
    if (!copying || !copying.defaultPrevented) tell("clipboard_write", selection);
    return done;
  }});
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

}  // namespace

// The script is made by replacing markers in a text, with no escaping. The binding's name lands
// between double quotes in the JavaScript, so it must hold no quote, backslash or line break. It
// must also be the name under which the frame's global object holds the binding when the script
// runs: if the script finds no function there, it returns at once, and neither the wrappers nor
// the watching are set up.
std::string behaviourHookScript(const std::string& bindingName, std::chrono::milliseconds horizon) {
    // The replacing is done on a copy, so the constant keeps its markers and the next call, with
    // another name or horizon, starts from the whole text again.
    std::string script = hooks;
    // Replaces the first occurrence of a marker and no later one, so a value needed in two places
    // of the script needs a marker for each, or one JavaScript constant that both read. A marker
    // that is not in the text makes find return npos, and replace then throws std::out_of_range:
    // renaming a marker in the script without renaming it here fails on the first call instead of
    // giving a page a script with a hole in it.
    const auto fill = [&](const std::string& marker, const std::string& text) { script.replace(script.find(marker), marker.size(), text); };
    fill("@BINDING@", bindingName);
    // The marker includes its two slashes; if they stayed, they would comment out the first line
    // put in, which keeps the unwrapped setTimeout. That line must run before timed("setTimeout"),
    // so that the script's own delayed reports are not told as the page's timers. Those reports
    // work like this: a change at 1000 ms is told at once with "0", one at 1040 sets a timer of
    // 150 ms, one at 1100 only moves changedAt, and at 1190 the page is told to have changed "90"
    // ms ago.
    fill("// @WATCHING@", watching);
    // This marker stands in the watching text, so it can be filled only after that text is spliced
    // in; the order of the other fills is free. The count is in milliseconds, the unit of
    // setTimeout's delay. With a horizon of 3000, a wait of 3000 can be told and one of 3001 is
    // not; under 50, no timer is told. Timers due close together share a report: after one due at
    // 1500 ms, another due at 1570 is not told, as it is not past 1600, but one due at 1720 is.
    fill("@HORIZON@", std::to_string(horizon.count()));
    // The bound is written into the script as the number 2097152, so the page's side cuts at the
    // same constant that the header offers to C++ code. It applies to the popup code alone; the
    // detail of any other code is cut at 4096. The cut is made before JSON.stringify, so the
    // message the binding receives is somewhat longer than the bound, by its keys and any escapes.
    fill("@POPUP_BOUND@", std::to_string(popupAddressBound));
    // All four markers are filled by now. The text is one function expression that calls itself,
    // so its constants and helpers stay out of the page's global scope.
    return script;
}

}  // namespace gw::scanner
