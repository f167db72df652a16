// The concrete MIME entity of every sub-part of a message, with what the
// attachment searches record on it; the e-mail class derives from it for
// the top level.
#pragma once

#include "message/mime_part.h"

class CSZBuf;

class CMimeMessage : public CMimePart {
public:
    int32_t attachmentMark = 0;  // set when an attachment search returned this part
    CStr fileName;               // computed once by GetFileName
    CStr decodedFileName;        // the file name in ISO-8859-1
    // The part whose children the search that found this part went through
    // (the parent, or the multipart/appledouble part); not owned.
    CMimePart* enclosingPart = nullptr;
    // The part a search started from; its next search stays below it.
    CMimePart* searchRoot = nullptr;

    // 0 here; the e-mail class answers 1.
    virtual int IsEmail();

    // The part itself when it is an attachment, else the first attachment
    // among its children in order, descending into mixed children (related
    // ones too with kAttachImages) and looking at the second child of
    // multipart/appledouble. Null when none. The found part is marked.
    CMimeMessage* FindFirstAttachment(int flags);
    // The attachment after previous (a part found by a search from this
    // part), depth first in message order; every attachment is visited once.
    CMimeMessage* FindNextAttachment(CMimeMessage* previous, int flags);
    // The file name, computed once: for an attached e-mail its description
    // or subject with ".eml" ("noname.eml"); else the name or filename
    // parameter; else the subject (or "attachment") with "." and the
    // extension of the media type.
    const char* GetFileName();
    // The file name decoded to ISO-8859-1.
    const char* GetAttachmentName();
    void AppendAttachmentName(CSZBuf& out);
    // The place of the last '.' in the file name, null when there is none.
    const char* GetAttachmentExtension();

private:
    // The first attachment among container's children from index on.
    CMimeMessage* SearchChildren(CMimePart* container, int32_t index, int flags);
};
