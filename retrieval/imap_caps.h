// The capabilities an IMAP server announced (CAPABILITY answer or response
// code), without the protocol level, which is kept apart.
#pragma once

#include "foundation/containers/sz_list.h"
#include "foundation/text/binstr.h"

#include <string_view>

class CIMAPCaps : public CSZList {
public:
    // Bound of the list; further words are dropped.
    static constexpr int32_t kMaxCaps = 256;

    // Whether name (any case) was announced.
    bool Has(const char* name) const;
    // From text that holds "* CAPABILITY " or "[CAPABILITY " (any case):
    // the first word after it becomes level, the other words up to the line
    // end (or the "]" of a response code) replace the list. False, and
    // nothing changed, when text holds neither.
    bool Parse(std::string_view text, CStr& level);
};
