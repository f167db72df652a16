// The DNS work one SPF check may cause, shared by its nested evaluations:
// at most 10 terms that ask DNS (include, a, mx, ptr, exists, redirect),
// 10 mail hosts per "mx" term and 2 lookups that give nothing. Past any of
// them, or at a name that cannot be asked, the whole check gives PermError,
// so that one crafted record cannot fan out into many lookups.
#pragma once

struct CSPFLimits {
    static constexpr int kMaxLookupTerms = 10;
    static constexpr int kMaxVoidLookups = 2;
    // Mail hosts of one "mx" term.
    static constexpr int kMaxMailHosts = 10;

    int lookupTerms = 0;
    int voidLookups = 0;
    bool failed = false;  // a limit was passed or a name could not be asked

    // Counts one term that asks DNS; false (and failed) past the limit.
    bool CountLookupTerm()
    {
        if (++lookupTerms > kMaxLookupTerms)
            failed = true;
        return !failed;
    }
    // Counts one lookup that gave nothing; false (and failed) past the limit.
    bool CountVoidLookup()
    {
        if (++voidLookups > kMaxVoidLookups)
            failed = true;
        return !failed;
    }
};
