// The Subject: field of an e-mail: the raw value, read from the message's
// first Subject: line on first use (or set, which flags it changed), and
// one decoded form of it in a chosen charset.
#pragma once

#include "foundation/codecs/charset_str.h"
#include "message/mime_value.h"

#include <cstdint>
#include <memory>
#include <string>

class CMimePart;

class CEmailSubject {
public:
    // Over part's header block; part must outlive the field.
    explicit CEmailSubject(CMimePart& part) : part_(part) {}

    // The raw value (or as set), or null.
    const char* Get();
    // The subject unfolded, decoded and converted to charset (null:
    // ISO-8859-1); kept until asked in another charset. Null without a
    // subject.
    const char* GetText(const char* charset);
    // Replace the raw value (flagged changed); Set also drops the decoded one.
    void SetValue(const char* text);
    void Set(const char* text);
    // Puts prefix before the raw and the decoded value unless they already
    // begin with it.
    void Prefix(const char* prefix);
    // The raw value as it stands, without reading the header; null when
    // neither read nor set.
    const CMimeValue* Value() const { return value_.get(); }
    // Makes the raw value a view of length bytes at text (a place in the
    // part's header lines a message file names), cut there.
    void RestoreView(char* text, int32_t length);
    bool Changed() const { return changed_; }

private:
    CMimePart& part_;
    std::unique_ptr<CMimeValue> value_;
    bool read_ = false;
    bool changed_ = false;
    CCharsetStr decoded_;
    bool decodedSet_ = false;
    std::string decodedCharset_;  // the charset decoded_ is in
};
