// The IP locator's self-test: a range list imported, saved to and loaded
// from the locator file, and addresses looked up.
#pragma once

#include <cstdio>

// The range list and locator file that the command line's self-test uses.
inline constexpr const char* kIPLocatorImportFile = "../../shared/net/iptocountry.csv";
inline constexpr const char* kIPLocatorDataFile = "data/iplocation.dat";

// Imports importPath, saves the table to dataPath and loads it back into a
// second table, then looks up address (or, when address is null or empty,
// 100 random addresses, each part rand() mod 255) and writes one line per
// address to out: "<address> <code> <name>" or "<address> not found". 0 when
// the import, save and load succeeded; else the failing step's locator
// result, and a failed import leaves the locator file untouched.
int IPLocatorSelfTest(const char* importPath, const char* dataPath, const char* address, FILE* out);
