// Text logs under ./logs: lines gathered in memory with a date and zone prefix,
// written to the file in one piece per flush, filtered by level and type,
// and rotated into numbered history files when the file grows too large.
//
// CLog is used by the one thread that owns it; CLockedLog (locked_log.h) is
// the form that worker threads share.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"
#include "foundation/files/std_file.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>

class CConfig;
class CXMLElement;

// Line types: bit <type> of a log's type mask lets lines of that type through.
enum : int {
    kLogTypeNone = 0,
    kLogError = 1,
    kLogWarning = 2,
    kLogMessage = 3,
    kLogConfig = 4,
    kLogService = 5,
};

// Levels of lines and of logs. A Critical line passes every filter.
enum : int {
    kLogOff = 0,
    kLogCritical = 1,
    kLogGeneral = 2,
    kLogVerbose = 3,
    kLogFull = 4,
    kLogDebug = 5,
};

// "Error" ... "Service", "None" for type 0; null outside 0..5.
const char* LogTypeName(int type);
// "Off" ... "Debug"; null outside 0..5.
const char* LogLevelName(int level);

class CLog {
public:
    // pathFlag 0: the file is ./logs/<name>.log (the folder made with the
    // first line written); otherwise name is a path
    // without the extension. startEndLines writes "Log started." and "Log
    // ended." lines; typeNames puts "<Type>: " before each line's text.
    CLog(const char* name, int pathFlag, int startEndLines, int typeNames);
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;
    // Writes what is buffered (with the end line) when the file was opened.
    virtual ~CLog();

    // Reads loglevel (raised to Critical when below), logtypes, logmaxsize,
    // loghistory, logflushsize and logflushperiod of the configuration
    // section whose uid is section, writes the settings as a Config line and
    // returns 1.
    virtual int Configure(CConfig* config, CXMLElement* root, const char* section);
    // The same with every key name preceded by prefix; the Config line (and
    // the switch to Debug after an unclean end) only with start and end lines.
    virtual int Configure(CConfig* config, CXMLElement* root, const char* section, const char* prefix);

    // Adds "<date> <time> <zone> [<Type>: ]<text>\r\n" when the line passes the filter, then
    // runs the flush check (forced for a Critical line) in any case. A null
    // text writes the prefix alone.
    virtual void Write(int type, int level, const char* text);
    // Printf with value's text as the one argument.
    virtual void PrintfStr(int type, int level, const char* format, const CBinStr& value);
    // The system's formatter (foundation/text/format.h). A null format writes the
    // prefix alone.
    void Printf(int type, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    virtual void PrintfV(int type, int level, const char* format, va_list args);
    // Writes the buffer when force is set, when more than the flush period has
    // passed since the last flush, or when the buffer holds more than the
    // flush size; opens the file first when it is not open.
    virtual void Flush(int force);
    // The flush check, without force, for the lines that wait: a timer's
    // call, so that a line is written once the flush period has passed
    // rather than when a later line comes. Nothing while no line waits (a
    // log that has written no line yet leaves no file).
    virtual void FlushDue();
    // The end of the current file (or the matching lines of it and its
    // history files) in a new malloc'd text the caller frees; see log_read.cpp.
    // Null when the file cannot be read.
    virtual char* GetLog(int32_t maxLines, const char* filter);
    // Writes the buffer, then empties the file.
    virtual void Clear();

    // True when a line of this type and level would be written.
    bool Passes(int type, int level) const
    {
        return level == kLogCritical || (level <= this->level && type >= 0 && type < 32 && (typeMask >> type) & 1);
    }
    int64_t GetMemoryUsage() const;

    // Where the log reads the time (SystemSeconds unless changed); for tests.
    // The last flush is taken as now by the new clock.
    void SetClock(ClockSource reader)
    {
        clock = reader;
        lastFlush = reader();
    }
    // Set by the application when the previous run did not end cleanly: every
    // log with start and end lines then runs at level Debug once configured.
    static void SetResumeDebug(bool on);
    static bool ResumeDebug();

    const char* GetName() const { return name.data; }
    int GetLevel() const { return level; }
    uint32_t GetTypeMask() const { return typeMask; }
    void SetLevel(int newLevel) { level = newLevel; }
    void SetTypeMask(uint32_t mask) { typeMask = mask; }
    void SetMaxSizeKB(int32_t kilobytes) { maxSizeKB = kilobytes; }
    void SetHistory(int32_t count) { history = count; }
    void SetFlushSizeKB(int32_t kilobytes) { flushSizeKB = kilobytes; }
    void SetFlushPeriod(int32_t seconds) { flushPeriod = seconds; }
    // With on, the bytes below 0x20 in the text of each line are written as
    // "\r", "\n", "\t" or "\xNN", so that no text from outside (a client's
    // command) ends a line or starts a forged one.
    void SetEscapeControls(bool on) { escapeControls = on; }
    int64_t GetSizeCount() const { return sizeCount; }

    // The current file's path, or history file number's path.
    void BuildPath(CBinStr& path) const;
    void BuildHistoryPath(int32_t number, CBinStr& path) const;

protected:
    // The unlocked bodies of the operations, so that a locked log's
    // operations can call one another without going round the lock again.
    void AddFormattedLine(int type, const char* format, va_list args, time_t now);
    void FlushCheck(int force, time_t now);
    time_t Now() const { return clock(); }

private:
    int ConfigureKeys(CConfig* config, CXMLElement* root, const char* section, const char* prefix);
    void AddLine(int type, const char* text, time_t now);
    void AddEdgeLine(const char* words, time_t now);
    void AppendPrefix(int type, time_t now);
    void AppendDateText(time_t now);
    bool OpenIfNeeded();
    void ReopenFile(int modeIndex);
    void DropFile();
    bool FileRemoved() const;
    void WriteBuffer();
    void ReportTrouble(const char* what, const char* path, int error);
    void LimitUnwrittenBuffer();
    void Rotate();

    CStr name;  // never null, "" when none was given
    int32_t pathFlag;
    int32_t startEndLines;
    int32_t typeNames;
    int64_t sizeCount = 0;
    int32_t maxSizeKB = 1024;
    int32_t history = 3;
    // Read by every thread that logs, set by the configuration.
    std::atomic<uint32_t> typeMask{0xFFFF};
    std::atomic<int32_t> level{kLogFull};
    int32_t flushSizeKB = 0;
    int32_t flushPeriod = 0;
    time_t lastFlush = 0;
    bool linesWaiting = false;  // the buffer holds lines written since the last flush
    time_t lastRemovalCheck = 0;  // when the file was last asked whether it was removed
    CStr buffer;
    std::unique_ptr<CStdFile> file;  // null while no file is open
    CStr dateText;
    time_t dateSecond = 0;
    int32_t monthFirst = 0;
    ClockSource clock = SystemSeconds;
    // Log text that never reached the file, told to stderr once and then at
    // the head of the next text that is written.
    int64_t lostBytes = 0;
    bool troubleReported = false;
    bool escapeControls = false;
};
