// The names file: one line per statistic, "name:0:offset" for a counter and
// "name:4:totals,minute,hour,day" (the offsets in the four period files) for
// an audit statistic. It is read from disk, so every line is checked before
// its offsets are trusted.
#include "foundation/text/binstr.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_replace.h"
#include "core/statistics/statistics.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Far beyond the lines of every statistic a process could register.
constexpr int64_t kMaxNamesFileSize = 4 * 1024 * 1024;

// Empty parts vanish, so a CR LF pair yields no blank line. It also means that an empty field
// moves the later ones forward: "a::4" gives "a" and "4".
std::vector<std::string> SplitDroppingEmpty(const char* begin, const char* end, const char* separators)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = begin; p < end; ++p) {
        // strchr also matches the zero that ends separators, so a zero byte in the text splits it
        // too and no part contains one.
        if (std::strchr(separators, *p)) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(*p);
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

bool ParseDecimal(const std::string& text, int32_t* value)
{
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not reset it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number: "12x" stops at the x and fails. The range test matters
    // where long has 64 bits, as 3000000000 then parses without an error.
    if (errno != 0 || *end != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

void CStatistics::ReadNames()
{
    // The length is tested before the read, so an oversized file is never brought into memory.
    if (GetFileLength(namesPath_.data) > kMaxNamesFileSize) {
        CStr problem;
        problem.Format("%s: larger than any names file can be; it is not read", namesPath_.data);
        problems_.AddCopy(problem.data);
        return;
    }
    std::unique_ptr<CStr> content(ReadFileData(namesPath_.data, nullptr, nullptr, "rb"));
    // A missing or empty file is no problem to report; the manager starts without listed
    // statistics.
    if (!content || content->length <= 0)
        return;
    const char* text = content->data;
    const std::vector<std::string> lines = SplitDroppingEmpty(text, text + content->length, "\r\n");
    // Needed before the first line is placed, because the limit on offsets depends on how many
    // lines there are in all.
    const int32_t lineCount = static_cast<int32_t>(lines.size());

    int32_t lineNumber = 0;
    for (const std::string& line : lines) {
        // Blank lines are already gone, so this counts the lines with content and can be lower
        // than the position in the file.
        ++lineNumber;
        const std::vector<std::string> fields = SplitDroppingEmpty(line.data(), line.data() + line.size(), ":");
        int32_t kind = -1;
        // Such a line is passed over without an entry in problems_, and fields after the third are
        // ignored.
        if (fields.size() < 3 || !ParseDecimal(fields[1], &kind) || (kind != kStatCounter && kind != kStatAudit))
            continue;  // not a statistic this manager keeps

        const char* reason = PlaceLine(fields[0].c_str(), kind, fields[2], lineCount);
        if (reason) {
            CStr problem;
            problem.Format("%s line %ld: %s; the line is ignored", namesPath_.data, static_cast<long>(lineNumber),
                           reason);
            problems_.AddCopy(problem.data);
        }
    }
}

const char* CStatistics::PlaceLine(const char* name, int32_t kind, const std::string& offsetField, int32_t lineCount)
{
    // The first line for a name wins; a later one changes nothing.
    if (index_.Find(name))
        return "the statistic is listed twice";

    std::vector<std::string> numbers = SplitDroppingEmpty(offsetField.data(), offsetField.data() + offsetField.size(), ",");
    const size_t needed = kind == kStatAudit ? 4 : 1;
    if (numbers.size() < needed)
        return "offsets are missing";

    // Held by the unique_ptr, so each early return below frees the statistic along with its rings.
    std::unique_ptr<CCounterStatistic> stat(NewStatistic(kind, name));
    struct Block {
        CStatPeriodFile* file;
        CStatistic* part;
        int32_t offset;
    } blocks[4] = {{&totals_, stat.get(), 0}};
    if (kind == kStatAudit) {
        auto* audit = static_cast<CAuditStatistic*>(stat.get());
        blocks[1] = {&minute_, &audit->minute, 0};
        blocks[2] = {&hour_, &audit->hour, 0};
        blocks[3] = {&day_, &audit->day, 0};
    }
    for (size_t i = 0; i < needed; ++i) {
        Block& block = blocks[i];
        if (!ParseDecimal(numbers[i], &block.offset))
            return "an offset is not a number";
        // Blocks lie after the header, apart from one another, and within
        // the layout that one block per line of this file could take.
        block.part->Attach(block.file, block.offset);
        // Asked after Attach, since a ring's size depends on the slot count of its file.
        const int32_t size = block.part->Size();
        // With 10 lines, a minute ring of 1156 bytes must end within 11560 bytes after the header.
        // The sum is made in 64 bits, so an offset near the 32-bit maximum cannot wrap past the
        // test.
        const int64_t limit = CStatPeriodFile::kHeaderSize + static_cast<int64_t>(lineCount) * size;
        if (block.offset + static_cast<int64_t>(size) > limit || !block.file->BlockIsFree(block.offset, size))
            return "an offset lies outside its file's layout or inside another statistic";
    }
    // Registered in a second pass, when every block has passed, so a line refused at its last
    // offset takes up no space in the other files.
    for (size_t i = 0; i < needed; ++i)
        blocks[i].file->AddStat(blocks[i].part, blocks[i].offset);
    index_.Add(stat.release());
    return nullptr;
}

bool CStatistics::WriteNames()
{
    CStr text;
    index_.ForEach([&](CStatistic* stat) {
        text.AppendFormat("%s:%ld:", stat->name, static_cast<long>(stat->kind));
        if (stat->kind == kStatAudit) {
            auto* audit = static_cast<CAuditStatistic*>(stat);
            // The order of the offsets must match that of blocks in PlaceLine, which assigns them
            // to files by position alone.
            text.AppendFormat("%ld,%ld,%ld,%ld\n", static_cast<long>(audit->offset),
                              static_cast<long>(audit->minute.offset), static_cast<long>(audit->hour.offset),
                              static_cast<long>(audit->day.offset));
        } else {
            text.AppendFormat("%ld\n", static_cast<long>(stat->offset));
        }
    });
    // With no statistics an existing names file is left as it is, and this counts as success.
    if (text.length == 0)
        return true;
    return WriteFileReplace(namesPath_.data, text.length, text.data) > 0;
}
