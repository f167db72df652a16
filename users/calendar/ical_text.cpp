/*
 * Converts TEXT values between their escaped and plain forms, scans content lines for separators,
 * and maps the names of components, classes and actions to numbers. The parameter scanners flip a
 * flag at each double quote and ignore separators while it is set; SplitParams walks a line
 * through the next pointer that NextParamSeparator hands back. KindOfText finds component names
 * and leaves their lookup to KindFromName. Converted text is appended to the caller's buffer
 * without clearing it.
 */
#include "users/calendar/ical_text.h"

#include "foundation/text/binstr.h"

#include <cstring>
#include <strings.h>

int DecodeText(const char* text, CBinStr& out)
{
    if (!text)
        return 1;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' && p[1] == '\n' && (p[2] == ' ' || p[2] == '\t')) {
            p += 2;
            continue;
        }
        if (*p == '\n' && (p[1] == ' ' || p[1] == '\t')) {
            p += 1;
            continue;
        }
        if (*p == '\\' && p[1] == ',') {
            out.AppendChar(',');
            ++p;
            continue;
        }
        if (*p == '\\' && (p[1] == 'n' || p[1] == 'N')) {
            out.Append(2, "\r\n");
            ++p;
            continue;
        }
        // Both characters go out together, so the second backslash of a pair cannot start an
        // escape: two backslashes and an n stay as they are. A lone backslash at the end is copied
        // below.
        if (*p == '\\' && p[1]) {
            out.Append(2, p);
            ++p;
            continue;
        }
        out.AppendChar(*p);
    }
    return 1;
}

void EncodeText(const char* text, CBinStr& out)
{
    if (!text)
        return;
    int32_t sinceFold = 0;
    for (const char* p = text; *p; ++p) {
        if (sinceFold == 76) {
            out.Append(3, "\r\n\t");
            sinceFold = 0;
        }
        ++sinceFold;
        // The LF that follows writes the \n for both; a CR on its own is copied.
        if (*p == '\r' && p[1] == '\n')
            continue;
        if (*p == '\n') {
            out.Append(2, "\\n");
        } else if (*p == '\\' && p[1] == ',') {
            out.Append(2, p);
            ++p;
            ++sinceFold;
        } else if (*p == ',') {
            out.Append(2, "\\,");
        } else {
            out.AppendChar(*p);
        }
    }
}

const char* NextParamSeparator(const char* start, const char** next, char* separator)
{
    bool quoted = false;
    const char* p = start;
    for (; p && *p; ++p) {
        // An opening quote without a partner hides all separators after it.
        if (*p == '"') {
            quoted = !quoted;
        } else if (!quoted && (*p == ':' || *p == ';')) {
            if (separator)
                *separator = *p;
            if (next)
                *next = p + 1;
            return p;
        }
    }
    if (next)
        *next = p;
    if (separator)
        *separator = 0;
    return nullptr;
}

// Semicolons do not stop the scan: ATTENDEE;CN="a:b":mailto:x gives mailto:x.
const char* ValueAfterParams(const char* text)
{
    bool quoted = false;
    for (const char* p = text; p && *p; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && *p == ':')
            return p + 1;
    }
    return nullptr;
}

int32_t SplitParams(const char* text, std::vector<std::string>& list)
{
    const char* piece = text;
    while (piece && *piece) {
        const char* next = nullptr;
        char separator = 0;
        const char* at = NextParamSeparator(piece, &next, &separator);
        // The list is not cleared first, and an empty piece between two separators is kept, but a
        // separator at the very end adds nothing: "a;b:" gives a and b.
        list.emplace_back(piece, at ? at - piece : std::strlen(piece));
        if (!at)
            break;
        piece = next;
    }
    return static_cast<int32_t>(list.size());
}

const char* SkipToUnescaped(const char* text, char stop, char escape)
{
    for (const char* p = text; p && *p; ++p) {
        // The p[1] test keeps an escape at the end of the text from stepping over the terminator.
        if (*p == escape && p[1]) {
            ++p;
            continue;
        }
        if (*p == stop)
            return p;
    }
    return nullptr;
}

void CutZoneName(std::string& name)
{
    // The cut comes first so that a quote before the semicolon ends up last and gets trimmed.
    const size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos)
        name.erase(semicolon);
    while (!name.empty() && name.front() == '"')
        name.erase(0, 1);
    while (!name.empty() && name.back() == '"')
        name.pop_back();
}

int KindFromName(const char* text)
{
    if (!text || !*text)
        return kICalKindUnknown;
    struct Kind {
        const char* name;
        int kind;
    };
    static const Kind kinds[] = {{"VEVENT", kICalKindEvent},       {"VCARD", kICalKindCard},
                                 {"VFREEBUSY", kICalKindFreeBusy}, {"VTODO", kICalKindTodo},
                                 {"VJOURNAL", kICalKindJournal},   {"VNOTE", kICalKindNote},
                                 {"VTIMEZONE", kICalKindTimeZone}};
    for (const Kind& k : kinds) {
        // Only the length of the known name is compared, so a line break after BEGIN:VEVENT does
        // not matter.
        if (strncasecmp(text, k.name, std::strlen(k.name)) == 0)
            return k.kind;
    }
    return kICalKindUnknown;
}

int KindOfText(const char* text)
{
    if (!text)
        return kICalKindUnknown;
    for (const char* p = strcasestr(text, "BEGIN:"); p; p = strcasestr(p + 6, "BEGIN:")) {
        const char* name = p + 6;
        // A calendar wraps the other components and its zones may come before them, so the search
        // goes on past both.
        if (strncasecmp(name, "VCALENDAR", 9) == 0 || strncasecmp(name, "VTIMEZONE", 9) == 0)
            continue;
        const int kind = KindFromName(name);
        if (kind != kICalKindUnknown)
            return kind;
    }
    return kICalKindUnknown;
}

// This numbering is not that of the kICalKind bits: 8 is VTIMEZONE here but kICalKindCard there.
const char* KindName(int kind)
{
    switch (kind) {
    case 5:
        return "VTODO";
    case 6:
        return "VJOURNAL";
    case 7:
        return "VFREEBUSY";
    case 8:
        return "VTIMEZONE";
    case 13:
        return "VNOTE";
    default:
        return "VEVENT";
    }
}

void AppendKindName(int kind, CBinStr& out)
{
    out.AppendSz(KindName(kind));
}

void WriteUID(const char* prefix, int32_t number, CBinStr& out)
{
    out.AppendSz("UID:");
    out.AppendSz(prefix);
    out.AppendFormat("%ld", static_cast<long>(number));
}

int ClassFromText(const char* value, int otherwise)
{
    static const char* const names[] = {"PUBLIC", "PRIVATE", "CONFIDENTIAL"};
    for (int i = 0; value && i < 3; ++i) {
        if (std::strcmp(value, names[i]) == 0)
            return i + 1;
    }
    return otherwise;
}

namespace {

// The position plus one is the action number in both functions below, which also hold the count 4
// as a literal.
const char* const kActionNames[] = {"EMAIL", "DISPLAY", "AUDIO", "PROCEDURE"};

}  // namespace

int ActionFromText(const char* value)
{
    for (int i = 0; value && i < 4; ++i) {
        if (std::strcmp(value, kActionNames[i]) == 0)
            return i + 1;
    }
    return 0;
}

const char* ActionName(int kind)
{
    return kind >= 1 && kind <= 4 ? kActionNames[kind - 1] : nullptr;
}
