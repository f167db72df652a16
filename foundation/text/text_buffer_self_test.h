// The "-teststringragged" self-test of the text buffer.
#pragma once

// Splits a query string and three header blocks (one with a folded field)
// and checks the items. 0 when every item was as expected, -1 otherwise.
int TestStringRagged();
