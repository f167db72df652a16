// One operation of a job: verb, status and error, with its debug line and
// its attributes in the job XML.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class COp {
public:
    int32_t verb = 0;
    int32_t status = 0;
    int32_t error = 0;  // 0 = none
    CStr errorText;

    COp() = default;
    COp(const COp&) = delete;
    COp& operator=(const COp&) = delete;
    virtual ~COp() = default;

    // A null text gives an empty error text.
    virtual void SetError(int32_t error, const char* text, int32_t status);
    // Appends "Verb:<v> Status: <s> Err:<e> (<text>)"; a null out does nothing.
    virtual void Describe(CStr* out);
    // Appends ` v="<v>" s="<s>"`, then ` e="<e>" et="<text>"` when there is an
    // error, then a blank; a null out does nothing.
    virtual void WriteAttributes(CStr* out);
};

// Job XML attributes: ` name="value"`. Texts are escaped (&, <, >, ", tab
// and line breaks as references; other control bytes and bytes that are no
// UTF-8 as '?') so a peer's text cannot break the element; a null text
// writes an empty value.
void AppendJobNumberAttribute(CStr* out, const char* name, int64_t value);
void AppendJobTextAttribute(CStr* out, const char* name, const char* text, int32_t length);
