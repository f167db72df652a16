// The "-testmultisub" self-test of the substring set.
#pragma once

// Files 2,000 random short strings, half of them case-insensitive, and
// checks over random texts that the set finds the string a search for each
// string in turn finds earliest. 0 when every search agreed, -1 otherwise.
int TestMultiSub();
