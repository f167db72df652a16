// Content edits.
#include "message/content_edit.h"
#include "foundation/text/text_shape.h"

#include <cstring>

CContentEdit::CContentEdit(const char* bytes, int32_t length, int32_t at, int32_t replaced)
    : offset(at), count(replaced)
{
    // Null bytes leave the text unset, so the edit only takes out the bytes it replaces.
    if (bytes)
        text.Set(length < 0 ? static_cast<int32_t>(std::strlen(bytes)) : length, bytes);
    Prepare();
}

CContentEdit::CContentEdit(CStr& source, int32_t at, int32_t replaced) : offset(at), count(replaced)
{
    text.MoveFrom(source);
    Prepare();
}

void CContentEdit::Prepare()
{
    if (!text.data)
        return;
    // Each replacement is searched again, so "\r\n.\r\n.\r\n" loses both lines.
    while (text.ReplaceAllSz(5, "\r\n.\r\n", "\r\n. \r\n", nullptr) > 0) {
    }
    // Wrapping comes after the full stops are padded, so the spaces added there count towards the
    // line length.
    WrapLines(text, 1000, " \r\n\t");
}
