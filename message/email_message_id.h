// The Message-ID: field of an e-mail: read from the message's first
// Message-ID: line on first use (without its angle brackets) or set, with a
// flag telling that it changed.
#pragma once

#include "foundation/text/binstr.h"

#include <string>

class CMimePart;

class CEmailMessageId {
public:
    // Over part's header block; part must outlive the field.
    explicit CEmailMessageId(CMimePart& part) : part_(part) {}

    // The Message-ID without angle brackets, or null. Reading it from the
    // header clears the changed flag.
    const char* Get();
    // True when the value changed: it is stored, flagged and the header's
    // first Message-ID: line removed.
    bool Set(const char* text);
    // Takes a made Message-ID as the value, flagged changed, without
    // reading or editing the header.
    void Assign(const std::string& text);
    bool Changed() const { return changed_; }
    // The value as it stands, without reading the header.
    const char* Value() const { return value_.data; }

private:
    CMimePart& part_;
    CStr value_;
    bool read_ = false;
    bool changed_ = false;
};
