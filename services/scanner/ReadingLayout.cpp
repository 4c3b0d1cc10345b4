#include "services/scanner/ReadingLayout.h"

namespace gw::scanner {

namespace {

// Shadow roots are read as the page: those the page left open, and those it closed, which the
// visit hands to this world (`closedRoots`, by host) when it finds them behind the elements this
// script names as their possible hosts: a custom element, or an element with nothing of its own to
// show that takes room on the screen (the largest few of them).
//
// A field's instruction is the shown text a person reads with it. The page's shown text is read
// in blocks (an element laid out as a block, whose inline text runs together and whose inner
// blocks stand apart), each with its place on the screen; link texts, buttons and choices are no
// instruction. The fields a person can see and reach are those shown and opaque, larger than a
// dot, on the page, and not cut away by what holds them, nor hidden from assistive technology.
// Of a group of fields (one field for all the words, or a run of word boxes), the instruction is
// the text of the blocks (read within that element alone, and only when a field is judged):
//   - within the largest element around them that holds at most a few paragraphs' text, or their
//     own card or section when that is larger (at least the element that holds them, read outward
//     from them when it holds more),
//   - under the heading that opens their section and above the heading of the next one,
//   - and nearer to them than to any other typed-in field of their card or section (a heading, a
//     form, a box drawn around them), text above a field a person reads with it before text below
//     one: above, beside or after them, wherever the page's markup put it.
constexpr const char* layout = R"JS(const closedRoots = globalThis.closedRoots || new Map();
  const parentOf = (node) => node.parentElement || (node.parentNode instanceof ShadowRoot ? node.parentNode.host : null);
  const styles = new Map();
  const styleOf = (element) => {
    if (!styles.has(element)) styles.set(element, getComputedStyle(element));
    return styles.get(element);
  };
  const chains = new Map();
  const chainOf = (element) => {
    if (!chains.has(element)) {
      const chain = [];
      for (let node = element; node && chain.length < 128; node = parentOf(node)) chain.push(node);
      chains.set(element, chain);
    }
    return chains.get(element);
  };
  const shadowRoots = [], possibleHosts = [];
  const hostsAsked = globalThis.hostsAsked || (globalThis.hostsAsked = new WeakSet());
  const hostable = new Set(["div", "span", "section", "article", "aside", "main", "nav", "header", "footer", "p", "blockquote",
                            "h1", "h2", "h3", "h4", "h5", "h6"]);
  const rootsIn = (root) => {
    const all = root.querySelectorAll("*");
    for (let i = 0; i < all.length && i < 20000 && shadowRoots.length < 64; ++i) {
      const element = all[i], inner = element.shadowRoot || closedRoots.get(element);
      if (inner) {
        shadowRoots.push(inner);
        rootsIn(inner);
      } else if (possibleHosts.length < 1024 && !hostsAsked.has(element) &&
                 (element.localName.includes("-") || (hostable.has(element.localName) && !element.firstElementChild && !element.textContent.trim()))) {
        const box = element.getBoundingClientRect();
        if (box.width >= 16 && box.height >= 16) possibleHosts.push([box.width * box.height, element]);
      }
    }
  };
  rootsIn(document);
  // The largest first: a root that holds a form takes room that decoys would have to match.
  possibleHosts.sort((a, b) => b[0] - a[0]).splice(16);
  possibleHosts.forEach((host, i) => {
    possibleHosts[i] = host[1];
    hostsAsked.add(host[1]);
  });
  globalThis.possibleHosts = possibleHosts;
  const within = (selector) => [document, ...shadowRoots].flatMap((root) => Array.from(root.querySelectorAll(selector)));
  const unread = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE"]);
  const shadowText = shadowRoots.map((root) => Array.from(root.childNodes, (node) =>
    node.nodeType === Node.TEXT_NODE ? node.nodeValue : node.nodeType === Node.ELEMENT_NODE && !unread.has(node.nodeName) ? node.innerText || "" : "")
    .join("\n")).join("\n").slice(0, 65536);
  // Whether a person can see and reach an element on the page.
  const [pageLeft, pageTop, pageRight] = [scrollX, scrollY, scrollX + Math.max(innerWidth, 320) * 4];
  const onPage = (box) => box.right + pageLeft > 0 && box.bottom + pageTop > 0 && box.left + pageLeft < pageRight;
  const perceivable = (element) => {
    if (!element.checkVisibility({opacityProperty: true, visibilityProperty: true})) return false;
    const box = element.getBoundingClientRect();
    if (box.width < 4 || box.height < 4 || !onPage(box)) return false;
    const chain = chainOf(element);
    for (let i = 0; i < chain.length; ++i) {
      const holder = chain[i];
      if (holder.getAttribute("aria-hidden") === "true") return false;
      if (i === 0 || holder === document.body || holder === document.documentElement || styleOf(holder).overflow === "visible") continue;
      const cut = holder.getBoundingClientRect();
      if (cut.width < 4 || cut.height < 4 || cut.right <= box.left || cut.left >= box.right || cut.bottom <= box.top || cut.top >= box.bottom)
        return false;
    }
    return true;
  };
  // A field laid out for machines alone: on the screen somewhere, yet for no person.
  const unreachable = (element) => element.getClientRects().length > 0 && !perceivable(element);
  const placed = (element) => ({element, ...element.getBoundingClientRect().toJSON()});
  // The fields a person can see and reach, on the first call.
  let reachable = null;
  const reachableFields = () => {
    if (!reachable) {
      reachable = [];
      for (const element of within("input,textarea,[contenteditable],[role=textbox]")) {
        if (reachable.length >= 512) break;
        if (typedInto(element) && perceivable(element)) reachable.push(placed(element));
      }
    }
    return reachable;
  };
  // How much shown text an element holds (the page's own, known, for its body).
  const heldText = new Map();
  const held = (element) => {
    if (!heldText.has(element))
      heldText.set(element, element === document.body || element === document.documentElement ? text.length : String(element.innerText || "").trim().length);
    return heldText.get(element);
  };
  // The shown text within an element, in blocks laid out on the screen. One that holds more than
  // a few paragraphs (the page's body, where a field stands in it directly) is read outward from
  // the branch that holds the field, as far as the walk's bounds reach.
  const layouts = new Map();
  const blocksIn = (scope, branch) => {
    const key = held(scope) > 2500 ? branch : scope;
    if (!layouts.has(scope)) layouts.set(scope, new Map());
    if (layouts.get(scope).has(key)) return layouts.get(scope).get(key);
    const blocks = new Map(), skipped = new Set([...unread, "SELECT", "OPTION", "BUTTON", "TEXTAREA", "INPUT"]);
    const blockOf = new Map();
    const blockFor = (element) => {
      if (!blockOf.has(element)) {
        let at = element;
        while (at && at !== scope && /^inline|^contents$/.test(styleOf(at).display) && parentOf(at)) at = parentOf(at);
        blockOf.set(element, at);
      }
      return blockOf.get(element);
    };
    const shown = new Map();
    const shownHolder = (holder) => {
      if (!shown.has(holder)) shown.set(holder, holder.checkVisibility({opacityProperty: true, visibilityProperty: true}));
      return shown.get(holder);
    };
    const range = document.createRange();
    let last = null, visited = 0, texts = 0;
    const stack = [];
    if (key === scope) {
      stack.push(scope);
    } else {
      const inner = scope.shadowRoot || closedRoots.get(scope);
      const children = [...(inner ? inner.childNodes : []), ...scope.childNodes];
      const at = Math.max(0, children.indexOf(branch));
      const outward = children.map((child, i) => [Math.abs(i - at) - (i < at ? 0.5 : 0), child]).sort((a, b) => b[0] - a[0]);
      for (const [, child] of outward) stack.push(child);
    }
    const most = key === scope ? 5000 : 1000;  // texts: around a field, a few screens' worth
    while (stack.length && visited < 4 * most && texts < most) {
      const node = stack.pop();
      ++visited;
      if (node.nodeType === Node.ELEMENT_NODE) {
        if (skipped.has(node.nodeName) || (node.nodeName === "A" && node.hasAttribute("href")) || (node.getAttribute("role") || "") === "button")
          continue;
        if (node.nodeName === "BR" && blocks.has(blockFor(node))) blocks.get(blockFor(node)).text += "\n";
        for (let child = node.lastChild; child; child = child.previousSibling) stack.push(child);
        const inner = node.shadowRoot || closedRoots.get(node);
        for (let child = inner ? inner.lastChild : null; child; child = child.previousSibling) stack.push(child);
      } else if (node.nodeType === Node.TEXT_NODE) {
        const holder = node.parentElement || (node.parentNode instanceof ShadowRoot ? node.parentNode.host : null);
        if (!holder) continue;
        const block = blockFor(holder);
        if (!node.nodeValue.trim()) {
          if (block === last) blocks.get(block).text += " ";
          continue;
        }
        ++texts;
        if (!shownHolder(holder)) continue;
        range.selectNodeContents(node);
        const box = range.getBoundingClientRect();
        if (box.width < 1 || box.height < 1 || !onPage(box)) continue;
        if (!blocks.has(block))
          blocks.set(block, {element: block, text: "", top: box.top, left: box.left, bottom: box.bottom, right: box.right,
                             heading: !!block.closest("h1,h2,h3,h4,h5,h6,legend,[role=heading]")});
        const entry = blocks.get(block);
        if (last !== block && entry.text) entry.text += "\n";
        entry.text += node.nodeValue;
        entry.top = Math.min(entry.top, box.top);
        entry.left = Math.min(entry.left, box.left);
        entry.bottom = Math.max(entry.bottom, box.bottom);
        entry.right = Math.max(entry.right, box.right);
        last = block;
      }
    }
    layouts.get(scope).set(key, [...blocks.values()]);
    return layouts.get(scope).get(key);
  };
  // A card or section: what a page draws or marks as one.
  const sectioning = new Set(["FORM", "FIELDSET", "SECTION", "ARTICLE", "ASIDE", "HEADER", "FOOTER", "NAV", "MAIN", "DIALOG"]);
  const landmark = /^(dialog|alertdialog|form|region|group|search|complementary|banner|contentinfo|navigation|main|article)$/;
  const drawn = (style) => style.boxShadow !== "none" ||
    ["Top", "Right", "Bottom", "Left"].filter((side) => parseFloat(style["border" + side + "Width"]) > 0 && style["border" + side + "Style"] !== "none").length >= 3 ||
    (style.backgroundColor !== "rgba(0, 0, 0, 0)" && style.backgroundColor !== "transparent");
  const boxed = (holder) => sectioning.has(holder.nodeName) || landmark.test(holder.getAttribute("role") || "") || drawn(styleOf(holder));
  const boxes = new Map();
  const boxOf = (element) => {
    if (!boxes.has(element))
      boxes.set(element, chainOf(element).slice(1).find((holder) => holder !== document.body && holder !== document.documentElement && boxed(holder)) || null);
    return boxes.get(element);
  };
  // How far a block is from a field for a reader: text above a field is read with it before text
  // below one.
  const distance = (block, field) => {
    const below = field.top >= block.bottom - 2, above = field.bottom <= block.top + 2;
    const across = Math.max(0, field.left - block.right, block.left - field.right);
    return (below ? field.top - block.bottom : above ? (block.top - field.bottom) * 2 + 1 : 0.5) + across / 4;
  };
  const instructionAsks = (group) => {
    const first = chainOf(group[0]);
    const lowest = first.find((holder) => !group.includes(holder) && group.every((element) => chainOf(element).includes(holder))) ||
                   document.documentElement;
    let scope = lowest;
    for (let up = parentOf(scope); up && held(up) <= 2500; up = parentOf(up)) scope = up;
    // However much text their own card holds: padding it does not push its words away.
    const own = chainOf(lowest).find((holder) => holder !== document.body && holder !== document.documentElement && holder.nodeName !== "FORM" &&
                                              boxed(holder) && held(holder) > 0);
    if (own && chainOf(scope).includes(own)) scope = own;
    const inScope = (element) => chainOf(element).includes(scope);
    const near = blocksIn(scope, first[first.indexOf(scope) - 1]), fields = reachableFields();
    const places = group.map((element) => element.getBoundingClientRect());
    const place = {top: Math.min(...places.map((p) => p.top)), bottom: Math.max(...places.map((p) => p.bottom)),
                   left: Math.min(...places.map((p) => p.left)), right: Math.max(...places.map((p) => p.right))};
    // The fields of the page a person reads around, and always the group's own.
    const others = [...fields.filter((field) => inScope(field.element) && !group.includes(field.element)), ...group.map(placed)];
    let opening = null, closing = null;
    for (const block of near.filter((block) => block.heading)) {
      if (block.top <= place.top + 2 && (block.bottom <= place.top + 2 || block.right <= place.left) && (!opening || block.top > opening.top))
        opening = block;
      if (block.top >= place.bottom - 2 && (!closing || block.top < closing.top)) closing = block;
    }
    const ours = (block) => {
      const box = boxOf(block.element);
      const sharing = box ? others.filter((field) => chainOf(field.element).includes(box)) : [];
      let nearest = null, least = Infinity;
      for (const field of sharing.length ? sharing : others) {
        const d = distance(block, field);
        if (d < least) [nearest, least] = [field, d];
      }
      return nearest && group.includes(nearest.element);
    };
    return near.some((block) => (block === opening || ((!opening || block.top >= opening.bottom - 2) && (!closing || block.top < closing.top) &&
                                                       block !== closing && ours(block))) && asks(block.text));
  };)JS";

}  // namespace

const char* readingLayout() { return layout; }

}  // namespace gw::scanner
