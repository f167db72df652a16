// A configured scanner command line run through posix_spawn.
#include "mailcore/antivirus/other_scanner.h"

#include "foundation/text/string_replace.h"
#include "mailcore/antivirus/antivirus_result.h"
#include "platform/spawn.h"

#include <unistd.h>

#include <cstring>

namespace {

// Runs a configured program on a file and takes the file's disappearance as the sign of a virus.
// Detect splits the command line once into program and arguments; Scan builds a fresh argument
// vector from them for each file and answers kAvNotAvailable while program is empty.
constexpr const char* kFileTag = "<filename>";

// Splits text at blanks; a double-quoted stretch keeps its blanks and loses
// its quotes.
std::vector<std::string> SplitArguments(const char* text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char* at = text; *at; ++at) {
        // Quotes may open inside a word: -d"my dir" -v gives the two arguments -dmy dir and -v.
        // Setting inWord here makes a bare pair of quotes an empty argument instead of nothing.
        if (*at == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (*at == ' ' && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += *at;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

}  // namespace

COtherScanner::COtherScanner() : CCmdLineScanner("Other") {}

int COtherScanner::Detect(const char* commandLine)
{
    program.clear();
    arguments.clear();
    if (!commandLine)
        return kAvNotAvailable;
    while (*commandLine == ' ')
        ++commandLine;
    // A quoted program ends at its closing quote; otherwise the program is
    // the longest stretch up to a blank that names an executable file (a
    // path may hold blanks), else the first word.
    const char* rest = nullptr;
    if (*commandLine == '"') {
        const char* close = std::strchr(commandLine + 1, '"');
        // Without a closing quote the program is all the text after the opening one, and no
        // arguments are left.
        program.assign(commandLine + 1, close ? close : commandLine + std::strlen(commandLine));
        rest = close ? close + 1 : "";
    } else {
        const char* blank = std::strchr(commandLine, ' ');
        rest = blank;
        // Each blank is tried as the program's end, and a later hit replaces an earlier one. For
        // "/opt/my scan -v" the candidates are "/opt/my" and "/opt/my scan"; if neither passes,
        // rest stays at the first blank.
        for (const char* at = blank; at; at = std::strchr(at + 1, ' '))
            if (access(std::string(commandLine, at).c_str(), X_OK) == 0)
                rest = at;
        program.assign(commandLine, rest ? rest : commandLine + std::strlen(commandLine));
    }
    for (char& c : program)
        if (c == '\\')
            c = '/';
    if (program.empty())
        return kAvNotAvailable;
    if (rest)
        arguments = SplitArguments(rest);
    return kAvOk;
}

int COtherScanner::Scan(const char* file, int* infected, CStr&)
{
    *infected = 0;
    if (program.empty())
        return kAvNotAvailable;
    std::vector<std::string> words{program};
    bool placed = false;
    for (const std::string& argument : arguments) {
        // One tag in one argument is enough to keep the file from being added again at the end.
        placed = placed || argument.find(kFileTag) != std::string::npos;
        words.push_back(ReplaceAll(argument, kFileTag, file));
    }
    if (!placed)
        words.emplace_back(file);
    // argv holds pointers into the strings of words, so words must not change between here and
    // Start. The null pointer added last ends the vector.
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    SpawnOptions options;
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    CChildProcess child;
    if (child.Start(program.c_str(), argv.data(), options) != 0)
        return kAvNotAvailable;
    // Any outcome other than kEnded gives no verdict, and *infected stays 0.
    const int waited = child.Wait(timeLimitMs, nullptr);
    if (waited != CChildProcess::kEnded)
        return kAvScanFailed;
    *infected = access(file, F_OK) != 0 ? 1 : 0;
    return kAvOk;
}

int64_t COtherScanner::TextBytes() const
{
    int64_t bytes = CCmdLineScanner::TextBytes() + static_cast<int64_t>(program.size());
    for (const std::string& argument : arguments)
        bytes += static_cast<int64_t>(argument.size());
    return bytes;
}
