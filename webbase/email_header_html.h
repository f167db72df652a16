// A stored message's headers as web output: address lists, plain header
// values, form fields holding a value, and the sensitivity and priority
// icons. Every value written is escaped for HTML.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string_view>

class CSZListBase;

// Appends the addresses of an address header's value (null: nothing is
// written) as HTML: runs of quote characters (" ' ` and the byte 0x92) as
// one double quote, items split at commas and semicolons outside quotes
// (empty items dropped), each read as an address in charset (null:
// ISO-8859-1) and written as its display name (unless it equals the
// address, without regard to case), " &lt;", the address and "&gt;",
// joined by ", "; the last item only when it has an address. UTF-8 out
// when charset is "UTF-8".
void WriteAddressListHTML(const char* value, CStr& out, const char* charset);

// Appends a header value (null: nothing) decoded from its encoded words
// into UTF-8, as escaped text.
void WriteHeaderText(const char* value, CStr& out);

// Appends text as a form value: with fieldName empty, escaped text; with
// rows 1 '<input type="text"  name="..." value="..." tabindex=N>' (the
// class "wickEnabled" with completion); with more rows a text area with
// name, rows and tabindex (the class with completion) holding text with
// runs of blanks and tabs as one blank. Every value is escaped (& < > " ').
void WriteFieldHTML(std::string_view text, CStr& out, std::string_view fieldName, int32_t rows, int32_t tabIndex,
                    bool completion);

// Appends the label and icon of a sensitivity (3 company confidential, 2
// private, 1 personal, else none: label indexes 0 to 3): the label (empty
// when labels is null or shorter), then '<IMG BORDER=0 SRC=img/<image>
// ALT="label" TITLE="label">' with "confidential.gif", "private.gif",
// "personal.gif" or "spcr.gif".
void WriteSensitivityIcon(int32_t sensitivity, const CSZListBase* labels, CStr& out);
// The same for a priority (1 high: label 0 and "high.gif"; -1 low: label 1
// and "low.gif"; else label 2 and "spcr.gif"); nothing without labels.
void WritePriorityIcon(int32_t priority, const CSZListBase* labels, CStr& out);
