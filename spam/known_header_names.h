// The header names that legitimate mail carries, spelled with their colon as
// they stand in a message; a header not among them counts as unknown.
#pragma once

class CWordSet;

// The set, filled when first asked for and kept for the life of the process;
// only read afterwards, from any thread.
const CWordSet& KnownHeaderNames();
