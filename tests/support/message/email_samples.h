// E-mail messages over message files held in memory, for tests of the
// e-mail class, its envelope and the stores.
#pragma once

#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "message/message_file_header.h"

#include <memory>
#include <string>

// The bytes of a message file: the header with the length of raw, raw,
// then envelope.
inline std::string MessageFileBytes(const std::string& raw, const std::string& envelope = "")
{
    char length[16];
    std::snprintf(length, sizeof length, "%10ld", static_cast<long>(raw.size()));
    return std::string("TWKML100EMAIL   ") + length + raw + envelope;
}

inline std::unique_ptr<CStream> MemoryStreamOf(const std::string& bytes)
{
    auto stream = std::make_unique<CMemStream>();
    stream->buffer.Set(static_cast<int32_t>(bytes.size()), bytes.data());
    return stream;
}

// Attaches raw (without an envelope) to email.
inline void AttachRaw(CEmail& email, const std::string& raw)
{
    std::unique_ptr<CStream> stream = MemoryStreamOf(MessageFileBytes(raw));
    stream->Seek(kMessageFileHeaderSize);
    email.AttachSource(stream, static_cast<int32_t>(raw.size()));
}

// The serialised message (ReadChunk from the start).
inline std::string Serialised(CEmail& email)
{
    email.ResetRead();
    std::string out;
    while (std::unique_ptr<CStr> chunk = email.ReadChunk())
        out.append(chunk->data, chunk->length);
    return out;
}

// The whole message file as WriteTo writes it into a fresh memory stream,
// the content written in full.
inline std::string WrittenFile(CEmail& email, int32_t maxLength = -1)
{
    CMemStream out;
    email.SetContentWrite(1);
    email.WriteTo(&out, maxLength);
    return std::string(out.buffer.data ? out.buffer.data : "", out.buffer.length);
}

// A message loaded from file bytes through the document's Load.
template <class Email = CEmail>
std::unique_ptr<Email> LoadedFrom(const std::string& bytes)
{
    auto email = std::make_unique<Email>();
    CStream* stream = MemoryStreamOf(bytes).release();
    if (!email->Load(&stream))
        return nullptr;
    return email;
}

inline std::string TextOr(const char* text, const char* none = "<null>")
{
    return text ? text : none;
}
