/*
 * Holds a document's content as one string, which Load gathers from a stream and WriteTo hands on
 * in a single write.
 */
#include "foundation/files/plain_text_document.h"

#include "foundation/text/binstr.h"
#include "foundation/files/stream.h"

namespace {

constexpr int32_t kLoadWindow = 65535;

}  // namespace

CPlainTextDocument::~CPlainTextDocument() = default;

int32_t CPlainTextDocument::GetSize()
{
    return text ? text->length : 0;
}

int CPlainTextDocument::WriteTo(CStream* stream, int32_t)
{
    if (!stream)
        return 0;
    if (!text)
        return 1;
    return stream->Write(text->data, text->length) == kStreamOk ? 1 : 0;
}

int CPlainTextDocument::Load(CStream** stream)
{
    text = std::make_unique<CStr>();
    if (!stream || !*stream)
        return 1;
    // The stream refills one window on each call, so a piece has to be appended before the next
    // read. A failed read and an empty piece both end the loop.
    for (;;) {
        CStr* piece = nullptr;
        if ((*stream)->ReadWindow(kLoadWindow, &piece) != kStreamOk || !piece || piece->length == 0)
            break;
        text->AppendRaw(piece->length, piece->data);
    }
    delete *stream;
    *stream = nullptr;
    return 1;
}
