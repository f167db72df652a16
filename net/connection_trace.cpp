// The trace file of a connection: every byte sent and received, with the
// time and the connection's id, for looking into one client's conversation.
#include "foundation/files/std_file.h"
#include "net/multiplexer_connection.h"
#include "net/secret_mask.h"

#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// Appends data with the values of HTTP credential headers and of password
// parameters replaced, so that no password or Digest response reaches a
// trace file.
void AppendHidingCredentials(CStr& line, const char* data, int32_t length)
{
    static const char* const kHidden[] = {"Authorization:", "Proxy-Authorization:"};
    const char* end = data + length;
    const char* at = data;
    while (at < end) {
        const char* lineEnd = static_cast<const char*>(memchr(at, '\n', end - at));
        lineEnd = lineEnd ? lineEnd + 1 : end;
        const char* hiddenFrom = nullptr;
        for (const char* name : kHidden) {
            size_t nameLength = strlen(name);
            if (static_cast<size_t>(lineEnd - at) >= nameLength &&
                strncasecmp(at, name, nameLength) == 0)
                hiddenFrom = at + nameLength;
        }
        if (hiddenFrom) {
            line.Append(static_cast<int32_t>(hiddenFrom - at), at);
            line.AppendSz(" <hidden>\r\n");
        } else {
            AppendMaskingSecrets(line, static_cast<int32_t>(lineEnd - at), at);
        }
        at = lineEnd;
    }
}

}  // namespace

int CMultiplexerConnection::OpenTrace(const char* prefix)
{
    CStr name(prefix ? prefix : "");
    name.SanitizeFileName(0, 0);
    CStr path;
    path.Format("logs/%s.%s.dat", name.data ? name.data : "", id.data);
    int mode = kOpenWriteTruncate;
    if (trace) {
        // An earlier client of this object: its file object goes, the file grows.
        trace.reset();
        mode = kOpenAppend;
    }
    trace = std::make_unique<CStdFile>();
    if (!trace->Open(path.data, mode))
        return -1;
    CStr header;
    header.Format("\r\n--\r\nNew connection %ld\r\n--\r\n", static_cast<long>(time(nullptr)));
    trace->Write(header.length, header.data, 1);
    return 0;
}

// After the first kFullTraceBytes of a send only a sample of each chunk is kept.
void CMultiplexerConnection::TraceLine(const char* direction, const char* data, int32_t length,
                                       bool full)
{
    if (!trace || !trace->IsOpen())
        return;
    CStr line;
    line.Format("%ld:%s%s", static_cast<long>(time(nullptr)), id.data, direction);
    if (full || length <= 16) {
        AppendHidingCredentials(line, data, length);
    } else {
        line.Append(16, data);
        line.AppendFormat("...[%ld]...\r\n", static_cast<long>(length));
    }
    trace->Write(line.length, line.data, 1);
}
