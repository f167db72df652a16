// The Content-Disposition of a MIME entity.
#include "message/mime_disposition.h"

#include "foundation/text/binstr.h"
#include "message/mime_part.h"

// Keeps a Content-Disposition value that Get looks up on first use as a view and Set replaces; the
// set flag makes Reset spare a value stored by Set, while one read from the header is dropped and
// looked up again.
void CMimeDisposition::Reset()
{
    if (!set)
        value.reset();
}

const char* CMimeDisposition::Get()
{
    if (!value) {
        const char* text = part_.LastFieldValue("Content-Disposition:", 20);
        if (!text)
            return nullptr;
        value = std::make_unique<CMimeValue>();
        value->SetView(text, -1);
    }
    return value->GetData();
}

void CMimeDisposition::Set(const char* text)
{
    if (!text || !*text)
        return;
    part_.SetModified(1);
    StoreMimeValue(value, text, -1);
    set = 1;
}

int CMimeDisposition::SetKind(int dispositionKind, const char* fileName)
{
    // A refused kind never returns 0, the result for an accepted one: kind 0 gives -2 and kind 5
    // gives 3.
    if (dispositionKind != kDispositionAttachment && dispositionKind != kDispositionInline)
        return dispositionKind - 2;
    CStr text(dispositionKind == kDispositionAttachment ? "attachment" : "inline");
    if (fileName && *fileName) {
        text.AppendSz(";\r\n\tfilename=\"");
        text.AppendSz(fileName);
        text.AppendChar('"');
    }
    Set(text.data);
    return 0;
}
