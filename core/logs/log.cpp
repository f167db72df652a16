// Writing, flushing and rotating a log.
#include "core/logs/log.h"

#include "foundation/text/binstr_take.h"
#include "foundation/time/broken_time.h"
#include "foundation/files/file_handle.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/std_file.h"
#include "foundation/time/time_zone.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

const char* const kTypeNames[] = {"None", "Error", "Warning", "Message", "Config", "Service"};
const char* const kLevelNames[] = {"Off", "Critical", "General", "Verbose", "Full", "Debug"};

// While the file cannot be opened, lines wait in memory up to this many
// bytes; beyond it the oldest half is dropped and counted as lost.
constexpr int32_t kUnwrittenLimit = 4 * 1024 * 1024;

// Process-wide: one switch for every log of the process; atomic, read on each write.
std::atomic<bool> resumeDebug{false};

// Writes the bytes of text from start that are below 0x20 as "\r", "\n",
// "\t" or "\xNN".
void EscapeLogControls(CStr& text, int32_t start)
{
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
    if (std::none_of(text.data + start, text.data + text.length, isControl))
        return;
    std::string escaped;
    for (int32_t at = start; at < text.length; ++at) {
        const char c = text.data[at];
        if (!isControl(c)) {
            escaped += c;
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            escaped += code;
        }
    }
    text.length = start;
    text.Append(static_cast<int32_t>(escaped.size()), escaped.data());
}

}  // namespace

const char* LogTypeName(int type)
{
    return type >= 0 && type <= kLogService ? kTypeNames[type] : nullptr;
}

const char* LogLevelName(int level)
{
    return level >= 0 && level <= kLogDebug ? kLevelNames[level] : nullptr;
}

void CLog::SetResumeDebug(bool on)
{
    resumeDebug = on;
}

bool CLog::ResumeDebug()
{
    return resumeDebug;
}

CLog::CLog(const char* name, int pathFlag, int startEndLines, int typeNames)
    : name(CopyOrNull(name ? name : "")), pathFlag(pathFlag), startEndLines(startEndLines), typeNames(typeNames)
{
    lastFlush = Now();
    monthFirst = IsUSTimeZone();
    if (startEndLines)
        AddEdgeLine(" Log started.\r\n", lastFlush);
}

CLog::~CLog()
{
    if (file) {
        time_t now = Now();
        if (startEndLines)
            AddEdgeLine(" Log ended.\r\n", now);
        FlushCheck(1, now);
        if (file)
            DropFile();
    }
}

void CLog::AddEdgeLine(const char* words, time_t now)
{
    AppendDateText(now);
    buffer.AppendSz(name.data);
    buffer.AppendSz(words);
}

void CLog::BuildPath(CBinStr& path) const
{
    path.Format(pathFlag ? "%s.log" : "./logs/%s.log", name.data);
}

void CLog::BuildHistoryPath(int32_t number, CBinStr& path) const
{
    path.Format(pathFlag ? "%s%d.log" : "./logs/%s%d.log", name.data, number);
}

// The date text (local date and time, then the zone's offset from UTC) is
// rebuilt whenever the second changes (also when the clock was set back), so
// lines always carry the time they were written.
void CLog::AppendDateText(time_t now)
{
    if (now != dateSecond || dateText.length == 0) {
        const std::tm* local = LocalTm(now);
        if (local) {
            dateSecond = now;
            int first = monthFirst ? local->tm_mon + 1 : local->tm_mday;
            int second = monthFirst ? local->tm_mday : local->tm_mon + 1;
            dateText.Format("%02d/%02d/%4d %02d:%02d:%02d ", first, second, local->tm_year + 1900,
                            local->tm_hour, local->tm_min, local->tm_sec);
            // The offset in force at that moment, so that a line read after
            // a change of summer time, or on another machine, names its time.
            AppendZoneOffset(static_cast<int32_t>(-local->tm_gmtoff / 60), dateText);
            dateText.AppendChar(' ');
        }
    }
    buffer.AppendRaw(dateText.length, dateText.data);
}

void CLog::AppendPrefix(int type, time_t now)
{
    AppendDateText(now);
    if (typeNames) {
        const char* typeName = LogTypeName(type);
        buffer.AppendSz(typeName ? typeName : kTypeNames[0]);
        buffer.AppendRaw(2, ": ");
    }
}

void CLog::AddLine(int type, const char* text, time_t now)
{
    linesWaiting = true;
    AppendPrefix(type, now);
    const int32_t start = buffer.length;
    buffer.AppendSz(text);
    if (escapeControls)
        EscapeLogControls(buffer, start);
    buffer.AppendRaw(2, "\r\n");
}

void CLog::AddFormattedLine(int type, const char* format, va_list args, time_t now)
{
    linesWaiting = true;
    AppendPrefix(type, now);
    const int32_t start = buffer.length;
    buffer.AppendFormatV(format, args);
    if (escapeControls)
        EscapeLogControls(buffer, start);
    buffer.AppendRaw(2, "\r\n");
}

void CLog::Write(int type, int level, const char* text)
{
    time_t now = Now();
    if (Passes(type, level))
        AddLine(type, text, now);
    FlushCheck(level == kLogCritical, now);
}

void CLog::Printf(int type, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintfV(type, level, format, args);
    va_end(args);
}

void CLog::PrintfV(int type, int level, const char* format, va_list args)
{
    if (!Passes(type, level))
        return;
    time_t now = Now();
    AddFormattedLine(type, format, args, now);
    FlushCheck(level == kLogCritical, now);
}

void CLog::PrintfStr(int type, int level, const char* format, const CBinStr& value)
{
    Printf(type, level, format, value.data ? value.data : "");
}

void CLog::Flush(int force)
{
    FlushCheck(force, Now());
}

void CLog::FlushDue()
{
    if (linesWaiting)
        FlushCheck(0, Now());
}

bool CLog::OpenIfNeeded()
{
    if (file)
        return true;
    CStr path;
    BuildPath(path);
    // The standard "logs" folder is made with the first line written, so
    // that a run that logs nothing leaves nothing behind.
    if (!pathFlag) {
        std::error_code error;
        std::filesystem::create_directories("./logs", error);
    }
    file = std::make_unique<CStdFile>();
    if (!file->Open(path.data, kOpenAppend)) {
        ReportTrouble("cannot be opened", path.data, errno);
        file.reset();
        return false;
    }
    sizeCount = file->GetLength();
    return true;
}

void CLog::FlushCheck(int force, time_t now)
{
    OpenIfNeeded();
    if (!force && now - lastFlush <= flushPeriod && buffer.length / 1024 <= flushSizeKB)
        return;
    // A file that someone removed is created anew rather than written on
    // unseen; that is asked at most once a second, and only when there is
    // text to write (a forced flush of nothing is asked for often).
    if (file && buffer.length > 0 && now != lastRemovalCheck) {
        lastRemovalCheck = now;
        if (FileRemoved())
            DropFile();
    }
    if (!OpenIfNeeded()) {
        LimitUnwrittenBuffer();
        return;
    }
    if (buffer.length == 0)
        return;
    WriteBuffer();
    if (file && sizeCount / 1024 > maxSizeKB)
        Rotate();
    buffer.length = 0;
    buffer.data[0] = 0;
    linesWaiting = false;
    lastFlush = now;
}

// Text that never reaches the file is told once on stderr and then in the
// next text that does reach it.
void CLog::ReportTrouble(const char* what, const char* path, int error)
{
    if (troubleReported)
        return;
    troubleReported = true;
    std::fprintf(stderr, "quarn: log file %s %s: %s\n", path, what, std::strerror(error));
}

bool CLog::FileRemoved() const
{
    struct stat status;
    return fstat(fileno(file->GetStream()), &status) == 0 && status.st_nlink == 0;
}

void CLog::WriteBuffer()
{
    int32_t noticeLength = 0;
    if (lostBytes > 0) {
        CStr notice;
        notice.Append(dateText.length, dateText.data);
        if (typeNames)
            notice.AppendSz("Error: ");
        notice.AppendInt64(lostBytes);
        notice.AppendSz(" bytes of log text were lost: the log file could not be written\r\n");
        buffer.Prepend(notice.length, notice.data);
        noticeLength = notice.length;
    }
    if (file->WriteStr(buffer, 1)) {
        sizeCount += buffer.length;
        lostBytes = 0;
        troubleReported = false;
    } else {
        int error = errno;
        lostBytes += buffer.length - noticeLength;
        ReportTrouble("cannot be written", file->GetPath(), error);
        DropFile();
    }
}

// Forgets the file object; the next flush check opens the file anew.
void CLog::DropFile()
{
    file->Close();
    file.reset();
}

// Opens the current path again; the file object goes when that fails.
void CLog::ReopenFile(int modeIndex)
{
    CStr path;
    BuildPath(path);
    if (!file->Open(path.data, modeIndex))
        DropFile();
}

void CLog::LimitUnwrittenBuffer()
{
    if (buffer.length <= kUnwrittenLimit)
        return;
    // Drop the oldest lines, up to a line end, so that about half is left.
    const char* cut = static_cast<const char*>(
        std::memchr(buffer.data + buffer.length - kUnwrittenLimit / 2, '\n', kUnwrittenLimit / 2));
    int32_t dropped = cut ? static_cast<int32_t>(cut - buffer.data) + 1 : buffer.length - kUnwrittenLimit / 2;
    buffer.Splice(dropped, 0, 0, nullptr);
    lostBytes += dropped;
}

// The current file becomes history file 0 and the older ones move up a
// number; the oldest beyond the history count is deleted.
void CLog::Rotate()
{
    file->Close();
    CStr from;
    CStr to;
    BuildHistoryPath(0, from);
    // A rotation whose last move failed left number 0 free: the history has
    // already moved up, and moving it again would lose a file for nothing.
    if (FileExists(from.data)) {
        int32_t count = std::max(history, 1);
        BuildHistoryPath(count - 1, to);
        if (FileExists(to.data))
            DeleteFileSafe(to.data, 0);
        for (int32_t number = count - 2; number >= 0; number--) {
            BuildHistoryPath(number, from);
            if (!FileExists(from.data))
                continue;
            BuildHistoryPath(number + 1, to);
            MoveFileReplace(from.data, to.data);
        }
        BuildHistoryPath(0, from);
    }
    if (file->MoveReplace(from.data))
        sizeCount = 0;
    ReopenFile(kOpenAppend);
}

void CLog::Clear()
{
    FlushCheck(1, Now());
    if (file)
        file->Truncate(0);
    sizeCount = 0;
}

int64_t CLog::GetMemoryUsage() const
{
    int64_t bytes = static_cast<int64_t>(std::strlen(name.data)) + buffer.capacity + dateText.capacity + sizeof(*this);
    if (file)
        bytes += sizeof(CStdFile);
    return bytes;
}
