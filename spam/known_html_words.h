// The words of HTML that mail programs write: tag, attribute, style and URL
// words in the case they appear in; a tag name not among them counts as bad
// HTML.
#pragma once

class CWordSet;

// The set, filled when first asked for and kept for the life of the process;
// only read afterwards, from any thread.
const CWordSet& KnownHTMLWords();
