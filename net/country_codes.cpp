/*
 * Answers each question by comparing the text with a fixed list of names through IsOneOf, which
 * gives 0 for null.
 */
#include "net/country_codes.h"

#include <cstring>
#include <initializer_list>

namespace {

// strcmp compares whole strings, so "uk.com" does not match "uk" and has to be listed itself.
int IsOneOf(const char* text, std::initializer_list<const char*> names)
{
    if (!text)
        return 0;
    for (const char* name : names)
        if (std::strcmp(text, name) == 0)
            return 1;
    return 0;
}

}  // namespace

int IsEUCountryCode(const char* code)
{
    // The United Kingdom's codes are tested last and also give 1, so a caller that tells the two
    // apart must ask IsUKCountryCode as well.
    return IsOneOf(code, {"be", "bg", "cz", "dk", "de", "ee", "ie", "el", "es", "fr", "it", "cy", "lv",
                          "lt", "lu", "hu", "mt", "nl", "at", "pl", "ro", "si", "sk", "fi", "se", "eu"}) ||
           IsUKCountryCode(code);
}

int IsUKCountryCode(const char* code)
{
    return IsOneOf(code, {"gb", "uk"});
}

int IsGenericTLD(const char* suffix)
{
    return IsOneOf(suffix, {"arpa", "aero", "biz",  "cat", "coop", "com",  "edu",    "cc",
                            "tv",   "gov",  "info", "int", "jobs", "mil",  "mobi",   "museum",
                            "name", "nato", "net",  "org", "pro",  "travel"});
}

int IsUKDomainSuffix(const char* suffix)
{
    return IsOneOf(suffix, {"uk", "uk.com", "uk.net", "gb.com"});
}

int IsEUDomainSuffix(const char* suffix)
{
    return IsOneOf(suffix, {"eu", "eu.com", "eu.net"});
}
