// pstextract: splits a PST file into folders of ".eml" message files for the
// PST scan, through readpst (pst-utils), and writes the completion file the
// scan waits for: "Completed", or what went wrong.
//
//   pstextract -pst <file> -outfolder <folder> -cfg <settings> -done <file>
//              [-timeout <seconds>] [-delete] [-folders] [-journal]
//
// "-timeout" bounds readpst's run (six hours unless given): past it readpst
// and whatever it started are killed and the completion file says so.
// "-delete" deletes the PST file once it was split completely (never after
// a failure, so that it can be split again).
// "-folders" keeps the PST file's folder tree (the only layout written);
// "-journal" is accepted for the journal PST files the scan passes on, whose
// messages need nothing else here. The settings file holds the Archiver's
// restriction rules, which the import applies itself.
#include "foundation/files/atomic_file.h"
#include "platform/spawn.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr long kDefaultReadpstSeconds = 6 * 3600;
// The longest limit a wait takes (its milliseconds fit in 31 bits).
constexpr long kLongestReadpstSeconds = INT32_MAX / 1000;

struct Options {
    std::string pst, outFolder, settings, done;
    long seconds = kDefaultReadpstSeconds;
    bool deletePst = false;
};

// A whole number of seconds from 1 to kLongestReadpstSeconds.
bool ReadSeconds(const char* text, long& seconds)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value < 1 || value > kLongestReadpstSeconds)
        return false;
    seconds = value;
    return true;
}

bool ReadOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        std::string* value = name == "-pst"         ? &options.pst
                             : name == "-outfolder" ? &options.outFolder
                             : name == "-cfg"       ? &options.settings
                             : name == "-done"      ? &options.done
                                                    : nullptr;
        if (value) {
            if (i + 1 >= argc)
                return false;
            *value = argv[++i];
        } else if (name == "-timeout") {
            if (i + 1 >= argc || !ReadSeconds(argv[++i], options.seconds))
                return false;
        } else if (name == "-delete") {
            options.deletePst = true;
        } else if (name != "-folders" && name != "-journal") {
            return false;
        }
    }
    return !options.pst.empty() && !options.outFolder.empty() && !options.done.empty();
}

int WriteCompletion(const std::string& done, const std::string& text)
{
    CAtomicFile file;
    if (!file.Begin(done, 0600) || !file.Write(text + "\n") || !file.Commit()) {
        std::fprintf(stderr, "pstextract: cannot write %s\n", done.c_str());
        return 1;
    }
    return text == "Completed" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ReadOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: pstextract -pst <file> -outfolder <folder> -cfg <settings> -done <file> "
                     "[-timeout <seconds, 1 to %ld>] [-delete] [-folders] [-journal]\n",
                     kLongestReadpstSeconds);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(options.outFolder, error);
    if (error)
        return WriteCompletion(options.done, "Cannot make the folder " + options.outFolder + ": " + error.message());
    // One ".eml" file per message in the PST file's folder tree; no RTF
    // bodies, nothing printed but errors.
    const char* const readpst[] = {"readpst", "-e", "-b", "-q", "-o", options.outFolder.c_str(),
                                   options.pst.c_str(), nullptr};
    SpawnOptions spawn;
    spawn.output = ChildStream::Pipe;
    spawn.error = ChildStream::Pipe;
    CChildProcess child;
    const int started = child.Start(readpst[0], readpst, spawn);
    if (started != 0)
        return WriteCompletion(options.done, std::string("Cannot run readpst: ") + std::strerror(started));
    CChildOutputText said(4096);
    const int waited = child.Wait(static_cast<int32_t>(options.seconds * 1000), &said);
    if (waited == CChildProcess::kTimedOut)
        return WriteCompletion(options.done, "readpst did not end within " + std::to_string(options.seconds) +
                                                 " seconds and was stopped");
    if (waited != CChildProcess::kEnded)
        return WriteCompletion(options.done, "readpst did not end");
    if (child.ExitCode() != 0) {
        std::string text = "readpst failed (" + std::to_string(child.ExitCode()) + ")";
        const std::string& words = said.error.empty() ? said.output : said.error;
        if (!words.empty())
            text += ": " + words.substr(0, words.find('\n'));
        return WriteCompletion(options.done, text);
    }
    if (options.deletePst)
        std::filesystem::remove(options.pst, error);
    return WriteCompletion(options.done, "Completed");
}
