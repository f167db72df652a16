// The product's and the mail server's command-line options: one table of
// verbs per layer, each matched against the first argument in order.
#pragma once

#include "foundation/text/verb_table.h"
#include "host/option_list.h"

class CProductApp;
class CStr;
class CSZList;

// What an option did.
enum ProductOptionResult : int {
    kOptionDone = 0,      // carried out; the process ends with exit code 0
    kOptionFailed = 1,    // handled but failed, or unavailable; exit code 1
    kOptionContinue = 2,  // not handled: the next layer, or the start, goes on
};

// The two layers of options: the product's own come first, and what they
// do not handle goes to the mail server's.
enum class OptionLayer { Product, MailServer };

struct ProductOption {
    const char* name;
    OptionGroup group;
    VerbMatch match;  // always without regard to case
    // Carries the option out with the whole argument list (index 1 is the
    // option itself); null for an option that is handled by doing nothing.
    ProductOptionResult (*run)(CProductApp& app, const CSZList* arguments);
    const char* summary;  // what it does, for the option list
};

// Appends the option list's line of every option of both layers.
void ListProductOptionLines(COptionList& out);
// Whether argument names an option that lets the start go on.
bool IsProductStartOption(const char* argument);

// The first option of the layer's table that argument names; null when
// none does.
const ProductOption* FindProductOption(OptionLayer layer, const char* argument);
// Runs the layer's option named by the application's first argument:
// kOptionContinue when the layer has none or the option lets the start go
// on, else the option's result.
ProductOptionResult RunOptionLayer(OptionLayer layer, CProductApp& app);
