// What a text a person reads with a field asks of them: whether it asks for a wallet's recovery
// phrase, read sentence by sentence in the words of ReadingWords, where a refusal clears only the
// request it governs. A part of the page-reading script (ReadingScripts).
#pragma once

namespace gw::scanner {

// The script's declaration of `asks(text)` and of what it needs. It is given, declared before it:
// `words`, `fold`, `languages`, `alsoWritten`, `anyOf`, `phraseWords`, `countedWords` and `namesWallet`.
const char* readingAsks();

}  // namespace gw::scanner
