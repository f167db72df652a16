// The text form of a settings file: reading sections and lines, writing them back.
#include "core/config/config_store.h"
#include "core/core_result.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The next "[" at the start of the text or right after a CR or LF, or null.
const char* FindSectionStart(const char* text, const char* from, const char* end)
{
    for (const char* p = from; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, '[', end - p));
        if (!p)
            return nullptr;
        if (p == text || IsLineEnd(p[-1]))
            return p;
    }
    return nullptr;
}

const char* FindPair(const char* from, const char* end, char first, char second)
{
    for (const char* p = from; p + 1 < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, first, end - 1 - p));
        if (!p)
            return nullptr;
        if (p[1] == second)
            return p;
    }
    return nullptr;
}

// A section runs to the next LF followed by "[", or, when there is none, to
// the next CR followed by "["; else to the end of the text.
const char* FindSectionEnd(const char* from, const char* end)
{
    const char* found = FindPair(from, end, '\n', '[');
    if (!found)
        found = FindPair(from, end, '\r', '[');
    return found ? found + 1 : end;
}

// The item of one line: a kept line when it holds no "=", a key and its
// value otherwise; null for an empty line and for one that begins with "=".
CConfigItem* ParseLine(const char* line, int32_t length)
{
    const char* equals = static_cast<const char*>(std::memchr(line, '=', length));
    if (length == 0 || equals == line)
        return nullptr;
    if (!equals)
        return new CConfigItem(line, length);
    int32_t keyLength = static_cast<int32_t>(equals - line);
    int32_t valueLength = length - keyLength - 1;
    return new CConfigItem(line, keyLength, valueLength > 0 ? equals + 1 : nullptr, valueLength);
}

}  // namespace

int32_t CConfigStore::LoadText(const char* text)
{
    if (!text || !*text)
        return kConfigBadKey;
    int32_t length = static_cast<int32_t>(std::strlen(text));
    if (!std::memchr(text, '[', length))
        return kConfigNoFile;
    lastText.Set(length, text);
    firstSkipped.Set(0, "");
    firstRepeated.Set(0, "");
    const char* end = text + length;
    const char* start = FindSectionStart(text, text, end);
    // Comments may stand before the first section; anything else there is
    // passed over.
    const char* preambleEnd = start ? start : end;
    std::vector<CConfigSection*> made;
    for (const char* line = text; line < preambleEnd;) {
        const char* lineEnd = line;
        while (lineEnd < preambleEnd && !IsLineEnd(*lineEnd))
            ++lineEnd;
        if (!IsCommentLine(line, static_cast<int32_t>(lineEnd - line))) {
            NoteSkipped(line, lineEnd);
            break;
        }
        line = lineEnd + 1;
    }
    while (start) {
        const char* sectionEnd = FindSectionEnd(start + 1, end);
        ParseSection(start + 1, sectionEnd, made);
        start = FindSectionStart(text, sectionEnd, end);
    }
    Changed();
    return 0;
}

void CConfigStore::ParseSection(const char* start, const char* end, std::vector<CConfigSection*>& made)
{
    const char* close = static_cast<const char*>(std::memchr(start, ']', end - start));
    if (!close) {
        NoteSkipped(start - 1, end);
        return;
    }
    const CStr sectionName(static_cast<int32_t>(close - start), start);
    CConfigSection* section = FindSection(sectionName.data);
    // Only a block of this text is continued. The fallback is the section
    // named exactly "Default": another spelling of it stays a section of
    // its own.
    if (section && (std::find(made.begin(), made.end(), section) == made.end() ||
                    IsDefaultSection(section->writtenName.data) != IsDefaultSection(sectionName.data)))
        section = nullptr;
    if (section) {
        NoteRepeated(section->writtenName.data, nullptr);
    } else {
        section = new CConfigSection(start, static_cast<int32_t>(close - start));
        AddSection(section);
        made.push_back(section);
    }
    const char* line = close + 1;
    while (line < end) {
        const char* lineEnd = line;
        while (lineEnd < end && !IsLineEnd(*lineEnd))
            ++lineEnd;
        int32_t lineLength = static_cast<int32_t>(lineEnd - line);
        if (CConfigItem* item = ParseLine(line, lineLength))
            AddParsedItem(section, item);
        else if (lineLength > 0)
            NoteSkipped(line, lineEnd);
        line = lineEnd < end ? lineEnd + 1 : end;
    }
}

void CConfigStore::AddParsedItem(CConfigSection* section, CConfigItem* item)
{
    if (item->name && section->Find(item->name))
        NoteRepeated(section->writtenName.data, item->line.data);
    section->AddItem(item);
}

void CConfigStore::NoteRepeated(const char* section, const char* key)
{
    if (firstRepeated.length > 0)
        return;
    firstRepeated.AppendFormat("[%s]", section ? section : "");
    if (key)
        firstRepeated.AppendFormat(" %s", key);
}

bool CConfigStore::IsCommentLine(const char* line, int32_t length)
{
    int32_t at = 0;
    while (at < length && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at == length || line[at] == '#' || line[at] == ';')
        return true;
    return at + 1 < length && line[at] == '/' && line[at + 1] == '/';
}

void CConfigStore::NoteSkipped(const char* start, const char* end)
{
    if (firstSkipped.length > 0)
        return;
    const char* lineEnd = start;
    while (lineEnd < end && !IsLineEnd(*lineEnd))
        ++lineEnd;
    firstSkipped.Set(static_cast<int32_t>(lineEnd - start), start);
}

void CConfigStore::WriteText(CStr& out) const
{
    for (CHashItem* entry = GetHead(); entry; entry = entry->next) {
        auto* section = static_cast<CConfigSection*>(entry);
        if (!section->Items())
            continue;
        out.AppendChar('[');
        out.AppendSz(section->writtenName.data);
        out.AppendSz("]\n");
        for (CHashItem* line = section->Items()->GetHead(); line; line = line->next) {
            auto* item = static_cast<CConfigItem*>(line);
            out.AppendSz(item->line.data);
            if (item->name) {
                out.AppendChar('=');
                out.AppendSz(item->Value());
            }
            out.AppendChar('\n');
        }
        out.AppendChar('\n');
    }
    out.AppendChar('\n');
}
