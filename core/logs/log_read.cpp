// Reading a log back: its last lines, or its newest lines that match a
// filter, searched backwards through the current file and then the history
// files, a bounded chunk at a time.
#include "core/logs/log.h"

#include "foundation/files/file_handle.h"
#include "foundation/files/std_file.h"
#include "foundation/rules/wildmatch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kChunkBytes = 262144;

// The text from the (maxLines + 1)-th line feed from the end, or from the
// first line feed when there are fewer; all of it without a line feed or
// with a negative maxLines. Null when there are fewer and the chunk begins
// the file: its first line is then whole and belongs to the answer.
const char* LastLinesStart(const CBinStr& chunk, int32_t maxLines, bool atFileStart)
{
    if (maxLines < 0)
        return chunk.data;
    const char* first = static_cast<const char*>(std::memchr(chunk.data, '\n', chunk.length));
    if (!first)
        return chunk.data;
    int32_t seen = 0;
    for (const char* at = chunk.data + chunk.length - 1; at >= first; at--) {
        if (*at == '\n' && ++seen == maxLines + 1)
            return at;
    }
    return atFileStart ? nullptr : first;
}

int32_t CountLineFeeds(const CBinStr& text, int32_t enough)
{
    int32_t count = 0;
    for (int32_t i = 0; i < text.length && count < enough; i++)
        count += text.data[i] == '\n';
    return count;
}

// Walks a log's files from the newest byte backwards, one chunk at a time.
class CBackwardReader {
public:
    explicit CBackwardReader(const CLog& log) : log(log) {}

    // Opens the current file (history -1) or a history file and reads its
    // last chunk; false when it cannot be opened or read.
    bool OpenFile(int32_t history)
    {
        CStr path;
        if (history < 0)
            log.BuildPath(path);
        else
            log.BuildHistoryPath(history, path);
        if (!reader.Open(path.data, kOpenRead))
            return false;
        int64_t length = reader.GetLength();
        chunkBytes = std::min(length, kChunkBytes);
        position = length - chunkBytes;
        return ReadChunk();
    }

    // The chunk before the current one, read on while it holds fewer than two
    // line feeds and does not begin at the start of the file.
    bool ReadEarlier()
    {
        position -= chunkBytes;
        if (position < 0) {
            chunkBytes += position;
            position = 0;
        }
        if (!ReadChunk())
            return false;
        while (position > 0 && CountLineFeeds(text, 2) < 2) {
            int64_t start = std::max<int64_t>(0, position - chunkBytes);
            std::unique_ptr<CStr> before(reader.ReadAt(start, static_cast<int32_t>(position - start)));
            if (!before)
                return false;
            text.Prepend(before->length, before->data);
            position = start;
        }
        return true;
    }

    // Drops a line that may have been cut by the chunk's start; it is read
    // again with the chunk before.
    void DropCutLine()
    {
        if (position <= 0)
            return;
        const char* feed = static_cast<const char*>(std::memchr(text.data, '\n', text.length));
        if (!feed)
            return;
        int32_t dropped = static_cast<int32_t>(feed - text.data) + 1;
        text.Splice(dropped, 0, 0, nullptr);
        position += dropped;
    }

    CStr text;
    int64_t position = 0;

private:
    bool ReadChunk()
    {
        std::unique_ptr<CStr> chunk(reader.ReadAt(position, static_cast<int32_t>(chunkBytes)));
        if (!chunk)
            return false;
        text.Set(chunk->length, chunk->data);
        return true;
    }

    const CLog& log;
    CStdFile reader;
    int64_t chunkBytes = 0;
};

// Adds the lines of text that match filter, newest first, until maxLines are held.
void CollectMatches(const CBinStr& text, const char* filter, int32_t maxLines, std::vector<std::string>& found)
{
    int32_t end = text.length;
    while (end > 0 && static_cast<int32_t>(found.size()) < maxLines) {
        int32_t start = end;
        while (start > 0 && text.data[start - 1] != '\r' && text.data[start - 1] != '\n')
            start--;
        if (start < end) {
            std::string line(text.data + start, end - start);
            if (WildMatchAll(filter, line.c_str(), 0))
                found.push_back(std::move(line));
        }
        end = start - 1;
    }
}

char* FilteredLines(const CLog& log, int32_t maxLines, const char* filter)
{
    CBackwardReader reader(log);
    if (!reader.OpenFile(-1))
        return nullptr;
    std::vector<std::string> found;
    int32_t history = 0;
    while (static_cast<int32_t>(found.size()) < maxLines) {
        reader.DropCutLine();
        CollectMatches(reader.text, filter, maxLines, found);
        if (static_cast<int32_t>(found.size()) >= maxLines)
            break;
        bool more = reader.position > 0 ? reader.ReadEarlier() : reader.OpenFile(history++);
        if (!more || reader.text.length == 0)
            break;
    }
    if (found.empty())
        return strdup("No filter matches");
    CStr result;
    for (auto line = found.rbegin(); line != found.rend(); ++line) {
        result.Append(static_cast<int32_t>(line->size()), line->data());
        result.AppendRaw(2, "\r\n");
    }
    return result.DupSz();
}

}  // namespace

char* CLog::GetLog(int32_t maxLines, const char* filter)
{
    FlushCheck(1, Now());
    if (filter && *filter)
        return FilteredLines(*this, maxLines, filter);
    CBackwardReader reader(*this);
    if (!reader.OpenFile(-1))
        return nullptr;
    if (reader.text.length == 0)
        return strdup("");
    const char* start = LastLinesStart(reader.text, maxLines, reader.position == 0);
    if (!start) {
        CStr whole;
        whole.AppendRaw(1, "\n");
        whole.Append(reader.text.length, reader.text.data);
        return whole.DupSz();
    }
    return strndup(start, reader.text.length - (start - reader.text.data));
}
