// A message read from a harness's bytes, as a message file's import reads it.
#pragma once

#include "foundation/files/mem_stream.h"
#include "message/email.h"

#include <cstdint>
#include <memory>
#include <string>

// Imports raw into email; whether the import took it.
inline bool ImportFuzzEmail(const std::string& raw, CEmail& email)
{
    auto stream = std::make_unique<CMemStream>();
    stream->buffer.Set(static_cast<int32_t>(raw.size()), raw.data());
    std::unique_ptr<CStream> source = std::move(stream);
    return email.ImportRaw(0, static_cast<int64_t>(raw.size()), source) == 1;
}
