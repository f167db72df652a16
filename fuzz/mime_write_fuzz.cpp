// libFuzzer harness for the MIME writer and the saved part state: whatever
// the input, an unchanged message writes back byte for byte, before and
// after its structure is parsed, and after its state is saved and restored.
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/files/mem_stream.h"
#include "message/mime_message.h"
#include "message/mime_state.h"
#include "message/mime_writer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        abort();
}

std::string WriteAll(CMimePart& part)
{
    CMimeWriter writer(part);
    std::string out;
    while (std::unique_ptr<CStr> piece = writer.NextChunk())
        out.append(piece->data, piece->length);
    return out;
}

void ParseAll(CMimePart& part)
{
    for (CMimePart* child = part.GetFirstPart(kPartsEmbedded); child;
         child = part.GetNextPart(child, kPartsEmbedded))
        ParseAll(*child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    CMemStream stream;
    stream.buffer.Set(static_cast<int32_t>(size), raw.data());
    CMimeMessage message;
    message.SetSource(&stream, 0, static_cast<int32_t>(size));
    Check(WriteAll(message) == raw);
    ParseAll(message);
    Check(WriteAll(message) == raw);

    CMemStream saved;
    saved.Write(7, "<state>");
    WriteMimeState(message, saved);
    saved.Write(8, "</state>");
    CXMLDocument document;
    Check(document.Parse(saved.buffer.length, saved.buffer.data, nullptr) == kXMLParsed && document.root);
    CMimeMessage restored;
    restored.SetSource(&stream, 0, static_cast<int32_t>(size));
    ReadMimeState(restored, *document.root);
    Check(WriteAll(restored) == raw);
    return 0;
}
