// A configured scanner command line, run with an argument vector (never
// through a shell); the file counts as infected when the program removed it.
#pragma once

#include "mailcore/antivirus/cmd_line_scanner.h"

#include <string>
#include <vector>

class COtherScanner : public CCmdLineScanner {
public:
    COtherScanner();

    // Takes the command line: the program is a double-quoted first word, or
    // the longest text up to a blank that names an executable file, or the
    // first word; the rest is split at blanks into arguments (double quotes
    // keep blanks inside one; '\' in the program becomes '/'). 0, or
    // kAvNotAvailable for an empty line.
    int Detect(const char* commandLine) override;
    // Runs the program with every "<filename>" in the arguments replaced by
    // file (or file added as the last argument when none says so) and waits
    // up to the time limit; a program still running then is killed and the
    // scan answers kAvScanFailed.
    int Scan(const char* file, int* infected, CStr& virusName) override;

    const std::string& Program() const { return program; }
    const std::vector<std::string>& Arguments() const { return arguments; }
    int64_t TextBytes() const override;

private:
    std::string program;
    std::vector<std::string> arguments;
};
