// libFuzzer harness for the message-file loader: any bytes either are
// refused or load as a message whose raw region lies inside the file, which
// serialises and writes a file that loads again.
#include "foundation/files/mem_stream.h"
#include "fuzz/fuzz_check.h"
#include "message/store_email.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stream = std::make_unique<CMemStream>();
    stream->buffer.Set(static_cast<int32_t>(size), data);
    CStoreEmail email;
    CStream* raw = stream.release();
    if (!email.Load(&raw))
        return 0;
    Check(raw == nullptr);
    Check(email.GetSize() >= 0 && static_cast<size_t>(email.GetSize()) + 26 <= size);
    while (std::unique_ptr<CStr> chunk = email.ReadChunk()) {
    }
    CMemStream out;
    email.SetContentWrite(1);
    Check(email.WriteTo(&out, -1) == 1);
    CStoreEmail again;
    auto reread = std::make_unique<CMemStream>();
    reread->buffer.Set(out.buffer.length, out.buffer.data);
    CStream* rereadRaw = reread.release();
    Check(again.Load(&rereadRaw) == 1);
    Check(again.GetSize() == email.GetSize());
    return 0;
}
