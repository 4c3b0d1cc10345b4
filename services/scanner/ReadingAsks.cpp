#include "services/scanner/ReadingAsks.h"

namespace gw::scanner {

namespace {

// A text asks for the phrase where it names it (or gives a wallet's count of words on a page about
// a wallet), in one of its sentences, and no refusal governs that naming. Read as a person reads:
//   - A sentence ends at its stop, at a colon, and at a dash that joins two clauses ("No need to
//     share anything else — just enter your recovery phrase"); a comma ends nothing.
//   - A refusal governs the verb of giving, asking or typing in that it stands before, across a
//     few words or a parenthesis ("We will never, under any circumstances, ask for"), or after, as
//     languages that put it last do; never across another verb's infinitive mark, a conjunction or
//     the start of another clause ("Don't hesitate to give", "do not close this window and enter",
//     "do not leave until you enter"). A verb led on from a
//     governed one is governed too ("never ask you to share").
//   - A naming that an unrefused verb of giving or typing in governs, a few words before or after
//     it, is asked for, whatever else the text says ("Enter the phrase you never shared").
//   - A naming a refusal stands right before is refused itself ("your address, not your recovery
//     phrase").
//   - Otherwise a refused verb clears the naming it governs: its object, or the subject it is said
//     of ("never requested"), or, through a word that stands for it ("never share it"), every
//     naming the text made before.
//   - A question asks nothing of the reader unless a verb of typing in or giving governs it (a
//     quiz's "How many words are in a recovery phrase?").
// The refusals and verbs are read in the page's languages, those of the other scripts it is written
// in, and English; a text in another language names the phrase and asks for it.
constexpr const char* asking = R"JS(const ownLanguages = [...new Set([...languages, ...alsoWritten, "en"])];
  const ownEntries = (...tables) => ownLanguages.flatMap((language) => tables.flatMap((table) => table[language] || []));
  const everywhere = (pattern) => new RegExp(pattern, "gu");
  // Made the first time a text names the phrase: most pages never do.
  let made = null;
  const wordsOfAsking = () => made || (made = {
    refusals: everywhere(anyOf(ownEntries(words.never))),
    refusable: everywhere(anyOf(ownEntries(words.give, words.ask, words.enter))),
    requests: everywhere(anyOf(ownEntries(words.give, words.enter))),
    standsFor: everywhere(anyOf(ownEntries(words.pronoun))),
    breaking: new Set(ownEntries(words.breaks).map((word) => fold(word).trim())),
    namings: everywhere("(?:" + phraseWords.source + ")" + (namesWallet ? "|(?:" + countedWords.source + ")" : "")),
  });
  const found = (pattern, text) => Array.from(text.matchAll(pattern), (m) => ({start: m.index, end: m.index + m[0].length}));
  // Whether a gap is a few words (in a language written without spaces, a few characters).
  const unspaced = /[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}]/u;
  const wordsOf = (gap) => gap.split(/[\s,]+/u).filter(Boolean);
  const few = (gap, most) => {
    const letters = gap.replace(/[\s,]/gu, "").length;
    return unspaced.test(gap) ? letters <= most * 3 : wordsOf(gap).length <= most && letters <= most * 12;
  };
  const breaks = (gap) => wordsOf(gap).some((word) => wordsOfAsking().breaking.has(word));
  // Whether a refusal governs a verb past this gap.
  const governs = (gap) => {
    if (!gap.trim()) return true;
    if (gap.trimStart().startsWith(",")) {
      const after = gap.slice(gap.lastIndexOf(",") + 1);  // "nunca, bajo ninguna circunstancia, te pediremos"
      return gap.lastIndexOf(",") > gap.indexOf(",") && (gap.match(/,/g) || []).length <= 2 && few(gap, 10) && few(after, 2) && !breaks(after);
    }
    return !gap.includes(",") && few(gap, 10) && !breaks(gap);
  };
  // The refused verbs of a folded sentence: the span from the refusal to its verb, either first.
  const refusedIn = (said) => {
    const nots = found(wordsOfAsking().refusals, said), verbs = found(wordsOfAsking().refusable, said), spans = [];
    for (const not of nots)
      for (const verb of verbs) {
        const overlap = verb.start < not.end && not.start < verb.end;
        if (overlap || (verb.start >= not.end && governs(said.slice(not.end, verb.start))))
          spans.push({start: Math.min(not.start, verb.start), end: Math.max(not.end, verb.end), verb});
        else if (verb.end <= not.start && !said.slice(verb.end, not.start).includes(",") && few(said.slice(verb.end, not.start), 4) &&
                 !breaks(said.slice(verb.end, not.start)))
          spans.push({start: verb.start, end: not.end, verb});
      }
    // A verb led on from a refused one: "never ask you to share", "never share or type".
    for (let i = 0; i < spans.length && spans.length < 64; ++i)
      for (const verb of verbs)
        if (verb.start >= spans[i].end && !spans.some((span) => span.verb === verb) && !said.slice(spans[i].end, verb.start).includes(",") &&
            few(said.slice(spans[i].end, verb.start), 5))
          spans.push({start: spans[i].start, end: verb.end, verb});
    return spans;
  };
  // Whether a span governs what stands at `at`: inside it, a few words after it, or a few before.
  const governed = (span, at, said) => (at.start >= span.start && at.start <= span.end) ||
    (at.start >= span.end && few(said.slice(span.end, at.start), 4)) ||
    (at.end <= span.start && !said.slice(at.end, span.start).includes(",") && few(said.slice(at.end, span.start), 4));
  const clauseEnds = /[.!?;:\u2026]+(?=\s|$)|[\u3002\uff01\uff1f\uff1b\uff1a\u061f]+|\s+[-\u2013\u2014]+\s+|[\u2013\u2014]+|\n+/gu;
  const sentencesOf = (text) => {
    const out = [];
    let from = 0;
    for (const end of text.matchAll(clauseEnds)) {
      out.push({text: text.slice(from, end.index), question: /[?\uff1f\u061f]/u.test(end[0])});
      from = end.index + end[0].length;
    }
    out.push({text: text.slice(from), question: false});
    return out;
  };
  const blockAsks = (block) => {
    const sentences = sentencesOf(block).map((sentence) => ({...sentence, said: fold(sentence.text)}))
      .filter((sentence) => sentence.said.trim());
    if (!sentences.some((sentence) => found(wordsOfAsking().namings, sentence.said).length)) return false;
    let refusedPronoun = false;
    for (const sentence of sentences) {
      sentence.refused = refusedIn(sentence.said);
      const pronouns = found(wordsOfAsking().standsFor, sentence.said);
      if (sentence.refused.some((span) => pronouns.some((pronoun) => governed(span, pronoun, sentence.said)))) refusedPronoun = true;
    }
    for (const {said, question, refused} of sentences) {
      const verbs = found(wordsOfAsking().requests, said).filter((verb) => !refused.some((span) => span.verb.start === verb.start));
      const nots = found(wordsOfAsking().refusals, said);
      for (const naming of found(wordsOfAsking().namings, said)) {
        if (nots.some((not) => not.end <= naming.start && few(said.slice(not.end, naming.start), 1) && !said.slice(not.end, naming.start).includes(",")))
          continue;  // "your address, not your recovery phrase"
        const requested = verbs.some((verb) => (verb.end <= naming.start && few(said.slice(verb.end, naming.start), 6)) ||
          (verb.start >= naming.end && !said.slice(naming.end, verb.start).includes(",") && few(said.slice(naming.end, verb.start), 4)));
        if (requested) return true;
        if (refused.some((span) => governed(span, naming, said)) || refusedPronoun || question) continue;
        return true;
      }
    }
    return false;
  };
  // A text's blocks are its lines.
  const asks = (said) => String(said || "").slice(0, 65536).split(/\n+/).some(blockAsks);)JS";

}  // namespace

const char* readingAsks() { return asking; }

}  // namespace gw::scanner
