// The "-testxstring" / "-testxstr" self-test of the second counted string.
#pragma once

// Appends hexadecimal values, sets texts and formats "%c %s %ld %x" into a
// CSZBuf. 0 when every result was as expected, -1 otherwise.
int TestSZBuf();
