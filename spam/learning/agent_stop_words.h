// The common-word stop set that every word-count agent tokenises with.
#pragma once

class CWordSet;

// The process-wide set, built on first use: the common words, a few proper
// names, the envelope element names, words of mail markup and styling, and
// the day and month names of the three date languages.
const CWordSet& AgentStopWords();
