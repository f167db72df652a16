// The product's and the mail server's command-line options: one table of
// verbs, matched against the first argument in order.
#pragma once

class CQuarnApp;
class CSZList;

// What an option did.
enum ProductOptionResult : int {
    kOptionDone = 0,      // carried out; the process ends with exit code 0
    kOptionFailed = 1,    // handled but failed, or unavailable; exit code 1
    kOptionContinue = 2,  // not handled: the start continues
};

// How an option's name is matched (always case-insensitively).
enum class OptionMatch { Whole, Prefix };

struct ProductOption {
    const char* name;
    OptionMatch match;
    // Carries the option out with the whole argument list (index 1 is the
    // option itself); null for an option that is handled by doing nothing.
    ProductOptionResult (*run)(CQuarnApp& app, const CSZList* arguments);
};

// The first option of the table that argument names; null when none does.
const ProductOption* FindProductOption(const char* argument);
