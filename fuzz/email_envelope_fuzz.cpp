// libFuzzer harness for the message envelope reader: any envelope text
// after a fixed raw message loads without harm, and what the message then
// writes is a well-formed envelope that loads back to the same message and
// writes the same bytes again.
#include "core/xml/xml_document.h"
#include "foundation/files/mem_stream.h"
#include "fuzz/fuzz_check.h"
#include "message/message_file_header.h"
#include "message/store_email.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The message stays the same on every run, so only the envelope after it varies. Its size serves
// both as the length written into the file header and as the offset where the envelope starts.
const std::string kRaw =
    "Message-ID: <m@example.net>\r\nFrom: A <a@example.net>\r\nTo: b@example.org, c@example.org\r\n"
    "Subject: fuzz\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\none\r\n--b\r\n"
    "Content-Type: text/html\r\n\r\n<p>two</p>\r\n--b--\r\n";

std::unique_ptr<CStoreEmail> Load(const std::string& file)
{
    auto stream = std::make_unique<CMemStream>();
    stream->buffer.Set(static_cast<int32_t>(file.size()), file.data());
    auto email = std::make_unique<CStoreEmail>();
    // Load takes a CStream**, so the unique_ptr has to give up the stream before the call.
    CStream* raw = stream.release();
    if (!email->Load(&raw))
        return nullptr;
    return email;
}

std::string Write(CEmail& email)
{
    CMemStream out;
    email.SetContentWrite(1);
    Check(email.WriteTo(&out, -1) == 1);
    return std::string(out.buffer.data, out.buffer.length);
}

std::string Serialise(CEmail& email)
{
    email.ResetRead();
    std::string out;
    // Reads until ReadChunk returns null, and appends by length so that zero bytes in a chunk are
    // kept.
    while (std::unique_ptr<CStr> chunk = email.ReadChunk())
        out.append(chunk->data, chunk->length);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char length[16];
    // The width of 10 makes the header 26 bytes with the 16 characters before it, the 26 used
    // below. A size of 213 becomes seven spaces and "213".
    std::snprintf(length, sizeof length, "%10ld", static_cast<long>(kRaw.size()));
    const std::string file = std::string("TWKML100EMAIL   ") + length + kRaw +
                             std::string(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<CStoreEmail> first = Load(file);
    Check(first != nullptr);
    Serialise(*first);
    const std::string written = Write(*first);
    Check(written.compare(26, kRaw.size(), kRaw) == 0);
    CXMLDocument envelope;
    const std::string xml = written.substr(26 + kRaw.size());
    Check(envelope.Parse(static_cast<int32_t>(xml.size()), xml.data(), nullptr) == kXMLParsed);
    std::unique_ptr<CStoreEmail> second = Load(written);
    // Damage is ruled out only from here on: the first envelope was arbitrary input, this one was
    // written by the message itself.
    Check(second != nullptr && !second->envelopeDamaged);
    const std::string again = Write(*second);
    std::unique_ptr<CStoreEmail> third = Load(again);
    Check(third != nullptr);
    // Compares the writes of the second and third message, both loaded from envelopes the code
    // wrote.
    Check(Write(*third) == again);
    Check(Serialise(*second) == Serialise(*third));
    return 0;
}
