// The words the page-reading script reads a page's findings by, in the languages most used on the
// web: what a page calls a wallet's recovery phrase, a wallet, a wallet's count of words, a
// private key, a seed, a payment card's fields, and a warning never to give the phrase away.
#pragma once

namespace gw::scanner {

// A script's declaration of `words`: for each kind of word, the entries of each language.
const char* readingWords();

}  // namespace gw::scanner
