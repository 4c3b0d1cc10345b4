// The words the page-reading script reads a page's findings by, in the languages most used on the
// web: what a page calls a wallet's recovery phrase, a wallet, a wallet's count of words, a
// private key, a seed, a payment card's fields; and the words of asking for the phrase or warning
// never to give it away: refusals, verbs of giving, asking and typing in, the words past which a
// refusal no longer reaches, and those that stand for the phrase once named.
#pragma once

namespace gw::scanner {

// A script's declaration of `words`: for each kind of word, the entries of each language.
const char* readingWords();

}  // namespace gw::scanner
