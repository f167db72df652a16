// The Content-Transfer-Encoding of one MIME entity: the value (read from
// the entity's last Content-Transfer-Encoding: line on first use, or set by
// the system) and its kind.
#pragma once

#include "message/mime_value.h"

#include <cstdint>
#include <memory>

class CMimePart;

// Transfer-encoding kinds.
enum MimeTransferKind : int32_t {
    kTransferUnclassified = 0,
    kTransfer7bit = 1,
    kTransfer8bit = 2,
    kTransferBase64 = 4,
    kTransferQuotedPrintable = 8,
    kTransferOther = 4096,  // none, or any other text
};

class CMimeTransferEncoding {
public:
    std::unique_ptr<CMimeValue> value;  // null until read or set
    int32_t set = 0;                    // 1: set by the system or restored

    // Of part's header block; part must outlive it. Setting marks the part
    // modified.
    explicit CMimeTransferEncoding(CMimePart& part) : part_(part) {}

    // Forgets what was read from the header lines (a new raw segment);
    // a value the system set stays.
    void Reset();
    // The value trimmed of ';' and blanks, or null.
    const char* Get();
    // Ignored for null or empty text; the kind is classified anew. A value
    // that was a view into a header line cuts that line after its name.
    void Set(const char* text);
    // 1 "7bit", 2 "8bit", 4 "base64", 8 "quoted-printable", other "UNKNOWN".
    void SetKind(int32_t transfer);
    // The kind, classified on first use.
    int GetKind();
    // 7bit and unknown count as unencoded.
    int IsUnencoded();
    int Is8bit() { return GetKind() == kTransfer8bit; }
    int IsBase64() { return GetKind() == kTransferBase64; }
    int IsQuotedPrintable() { return GetKind() == kTransferQuotedPrintable; }

private:
    CMimePart& part_;
    int32_t kind_ = kTransferUnclassified;
};
