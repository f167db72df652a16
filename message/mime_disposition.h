// The Content-Disposition of one MIME entity: the value with its
// parameters, read from the entity's last Content-Disposition: line on
// first use, or set by the system.
#pragma once

#include "message/mime_value.h"

#include <cstdint>
#include <memory>

class CMimePart;

// Disposition kinds of SetKind.
enum MimeDispositionKind : int {
    kDispositionAttachment = 1,
    kDispositionInline = 2,
};

class CMimeDisposition {
public:
    std::unique_ptr<CMimeValue> value;  // null until read or set
    int32_t set = 0;                    // 1: set by the system or restored

    // Of part's header block; part must outlive it. Setting marks the part
    // modified.
    explicit CMimeDisposition(CMimePart& part) : part_(part) {}

    // Forgets what was read from the header lines (a new raw segment);
    // a value the system set stays.
    void Reset();
    // The value with its parameters, or null.
    const char* Get();
    // Ignored for null or empty text. A value that was a view into a header
    // line cuts that line after its name.
    void Set(const char* text);
    // kDispositionAttachment or kDispositionInline, followed by
    // ";\r\n\tfilename=\"name\"" for a non-empty file name; 0. Any other kind
    // changes nothing and gives kind - 2.
    int SetKind(int dispositionKind, const char* fileName);

private:
    CMimePart& part_;
};
