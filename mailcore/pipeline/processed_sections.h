// The "processed" meta value of a message: the configuration sections of
// the processes that already ran on it, joined by ",".
#pragma once

// True when section occurs in processed as a whole word, ignoring case.
// Words are delimited by blanks, line ends, punctuation, brackets and the
// bytes 0x80, 0x92, 0xA3 and 0xAC. A null or empty section is never found.
bool HasProcessedSection(const char* processed, const char* section);
