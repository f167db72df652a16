// Small classifications of country codes and domain suffixes that the spam
// checks use beside the IP locator. Every comparison is exact: codes and
// suffixes are expected in lower case.
#pragma once

// 1 for the codes of the European Union's members ("be", "de", "el", ...),
// "eu", and the United Kingdom's codes; else 0.
int IsEUCountryCode(const char* code);
// 1 for "gb" and "uk"; else 0.
int IsUKCountryCode(const char* code);
// 1 for the generic top-level domains that say nothing of a country ("com",
// "net", "org", "info", "cc", "tv", "nato", ...); else 0.
int IsGenericTLD(const char* suffix);
// 1 for "uk", "uk.com", "uk.net" and "gb.com"; else 0.
int IsUKDomainSuffix(const char* suffix);
// 1 for "eu", "eu.com" and "eu.net"; else 0.
int IsEUDomainSuffix(const char* suffix);
