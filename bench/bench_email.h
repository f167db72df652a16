// Messages and folder syncs the file benchmarks share.
#pragma once

#include "foundation/files/mem_stream.h"
#include "message/store_email.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

// A message in memory, read from a message file of raw with id as its
// name, from sender@example.net to rcpt@example.org; its content is
// written whole when stored.
inline std::unique_ptr<CStoreEmail> BenchEmail(const std::string& raw, const std::string& id)
{
    char length[16];
    std::snprintf(length, sizeof length, "%10ld", static_cast<long>(raw.size()));
    auto stream = std::make_unique<CMemStream>();
    const std::string file = std::string("TWKML100EMAIL   ") + length + raw;
    stream->buffer.Set(static_cast<int32_t>(file.size()), file.data());
    stream->Seek(26);
    std::unique_ptr<CStream> source = std::move(stream);
    auto email = std::make_unique<CStoreEmail>();
    email->AttachSource(source, static_cast<int32_t>(raw.size()));
    email->SetUID(id.c_str());
    email->SetSender("sender@example.net");
    email->envelope.AddRecipient("rcpt@example.org");
    email->SetContentWrite(1);
    return email;
}

// Makes the renames in folder durable.
inline void BenchSyncFolder(const std::string& folder)
{
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(descriptor);
    close(descriptor);
}
