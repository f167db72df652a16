// The hit signature of a check run: which findings were recorded, folded
// into two words the pattern matcher learns, with the counts of findings.
#pragma once

#include "spam/spam_hit_records.h"

class CWordTable;

// Adds to words (count 1 each): '~' and a hexadecimal digit for each four
// records of 0 to 57, then 'A' plus the bits left; '+' and the same for
// records 58 to 81 (the bits of record 57 carry into its first digit); and
// "xtwgxmmtg<n>" and "xtwgxmmtb<n>" with the numbers of hits of the second
// and the first range.
void AddHitSignature(const SpamHitRecords& records, CWordTable& words);
