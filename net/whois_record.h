// The registrant record of a domain read from a whois answer. Seven registry
// layouts are told apart by the first label found; each is read by its own
// labels.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CWhoisRecord {
public:
    int64_t created = 0;   // registration date, seconds since 1970; 0 when not found
    int64_t expires = 0;   // expiry date; 0 when not found
    CStr registrar;        // registrar or maintainer
    CStr address;          // registrant address, lines joined with CR LF
    CStr registrantType{"Organization"};
    CStr registrant;       // registrant name or organisation
    CStr domain;           // as the registry spells it

    // Reads answer; 1 when one of the layouts was recognised, else 0 (the
    // record unchanged).
    int Parse(const char* answer);
    // The value after the first occurrence of label: CR, LF, tab and
    // blanks after it skipped, up to the line end (or with multiLine up to
    // the next blank line, lines joined with CR LF), trimmed. 1 when the
    // label was found.
    static int GetField(const char* answer, const char* label, CStr& out, int multiLine);

private:
    // A date field: ISO form, else the free-form parser; a leading "before"
    // is skipped.
    static int64_t DateField(const char* answer, const char* label);
    // Appends the single-line fields of labels to the address.
    void AddAddressLines(const char* answer, const char* const* labels, int count);
};
