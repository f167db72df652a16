#include "net/connection_trace.h"

#include "net/net_result.h"
#include "net/secret_mask.h"

#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// The end of the mechanism name of a mail protocol's AUTH (or IMAP's
// AUTHENTICATE) line from at to lineEnd, or null when the line is none.
const char* AuthMechanismEnd(const char* at, const char* lineEnd)
{
    static const char* const kVerbs[] = {"AUTH ", "AUTHENTICATE "};
    for (const char* verb : kVerbs) {
        size_t verbLength = strlen(verb);
        if (static_cast<size_t>(lineEnd - at) < verbLength || strncasecmp(at, verb, verbLength) != 0)
            continue;
        const char* name = at + verbLength;
        while (name < lineEnd && *name == ' ')
            ++name;
        while (name < lineEnd && *name != ' ' && *name != '\r' && *name != '\n')
            ++name;
        return name;
    }
    return nullptr;
}

// The end of what a mail protocol's clear login line may show from at to
// lineEnd: POP3's PASS shows its verb alone, APOP its verb and user name
// (the digest is an authentication response); null for any other line.
const char* LoginShownEnd(const char* at, const char* lineEnd)
{
    struct Verb {
        const char* name;
        int wordsShown;  // words after the verb
    };
    static const Verb kVerbs[] = {{"PASS ", 0}, {"APOP ", 1}};
    for (const Verb& verb : kVerbs) {
        size_t verbLength = strlen(verb.name);
        if (static_cast<size_t>(lineEnd - at) < verbLength || strncasecmp(at, verb.name, verbLength) != 0)
            continue;
        const char* end = at + verbLength - 1;
        for (int word = 0; word < verb.wordsShown; ++word) {
            while (end < lineEnd && *end == ' ')
                ++end;
            while (end < lineEnd && *end != ' ' && *end != '\r' && *end != '\n')
                ++end;
        }
        return end;
    }
    return nullptr;
}

// The end of the user argument of an IMAP LOGIN line ("tag LOGIN user
// password") from at to lineEnd, or null when the line is none; the user may
// be a quoted string.
const char* IMAPLoginUserEnd(const char* at, const char* lineEnd)
{
    const char* verb = static_cast<const char*>(memchr(at, ' ', lineEnd - at));
    if (!verb || lineEnd - verb < 7 || strncasecmp(verb + 1, "LOGIN ", 6) != 0)
        return nullptr;
    const char* user = verb + 7;
    if (user < lineEnd && *user == '"') {
        for (++user; user < lineEnd && *user != '"'; ++user)
            if (*user == '\\' && user + 1 < lineEnd)
                ++user;
        return user < lineEnd ? user + 1 : lineEnd;
    }
    while (user < lineEnd && *user != ' ' && *user != '\r' && *user != '\n')
        ++user;
    return user;
}

// Appends data with the values of HTTP credential headers and of password
// parameters replaced, so that no password or Digest response reaches a
// trace file, nor a POP3 password or APOP digest; an IMAP LOGIN line
// keeps only its user. After an AUTH line's mechanism name, nothing more of
// the data is shown: an initial response, and responses sent with it.
void AppendHidingCredentials(CStr& line, const char* data, int32_t length)
{
    static const char* const kHidden[] = {"Authorization:", "Proxy-Authorization:"};
    const char* end = data + length;
    const char* at = data;
    while (at < end) {
        const char* lineEnd = static_cast<const char*>(memchr(at, '\n', end - at));
        lineEnd = lineEnd ? lineEnd + 1 : end;
        if (const char* mechanismEnd = AuthMechanismEnd(at, lineEnd)) {
            line.Append(static_cast<int32_t>(mechanismEnd - at), at);
            if (mechanismEnd < end)
                line.AppendFormat(" <hidden %ld bytes>", static_cast<long>(end - mechanismEnd));
            line.AppendSz("\r\n");
            return;
        }
        const char* shownEnd = LoginShownEnd(at, lineEnd);
        if (!shownEnd)
            shownEnd = IMAPLoginUserEnd(at, lineEnd);
        if (shownEnd) {
            line.Append(static_cast<int32_t>(shownEnd - at), at);
            line.AppendSz(" <hidden>\r\n");
            at = lineEnd;
            continue;
        }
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

int CConnectionTrace::Open(const char* prefix, const CStr& connectionId)
{
    id.Set(connectionId.length, connectionId.data);
    CStr name(prefix ? prefix : "");
    name.SanitizeFileName(0, 0);
    CStr path;
    path.Format("logs/%s.%s.dat", name.data ? name.data : "", id.data);
    int mode = kOpenWriteTruncate;
    if (file) {
        // An earlier client of this object: its file object goes, the file grows.
        file.reset();
        mode = kOpenAppend;
    }
    file = std::make_unique<CStdFile>();
    if (!file->Open(path.data, mode))
        return kNetFailed;
    CStr header;
    header.Format("\r\n--\r\nNew connection %ld\r\n--\r\n", static_cast<long>(time(nullptr)));
    file->Write(header.length, header.data, 1);
    return 0;
}

void CConnectionTrace::Line(const char* direction, const char* data, int32_t length, bool full)
{
    if (!file || !file->IsOpen())
        return;
    CStr line;
    line.Format("%ld:%s%s", static_cast<long>(time(nullptr)), id.data, direction);
    if (full || length <= 16) {
        AppendHidingCredentials(line, data, length);
    } else {
        line.Append(16, data);
        line.AppendFormat("...[%ld]...\r\n", static_cast<long>(length));
    }
    file->Write(line.length, line.data, 1);
}

void CConnectionTrace::Received(const char* data, int32_t length)
{
    if (!file)
        return;
    if (!hideReceived) {
        Line("->", data, length, true);
        return;
    }
    CStr hidden;
    hidden.Format("<hidden %ld bytes>\r\n", static_cast<long>(length));
    Line("->", hidden.data, hidden.length, true);
}

void CConnectionTrace::Closed()
{
    if (!file)
        return;
    CStr line;
    line.Format("\r\n%sClosed\r\n", id.data);
    file->Write(line.length, line.data, 1);
    file->Close();
}
