// A terminal that a person may answer questions on: a pair of descriptors,
// one read for answers and one written for questions. The process's own is
// standard input with standard error.
#pragma once

#include <cstddef>
#include <string>

class CTerminal {
public:
    CTerminal(int inputFd, int outputFd) : inputFd(inputFd), outputFd(outputFd) {}

    // Standard input for answers, standard error for questions.
    static CTerminal Process() { return CTerminal(0, 2); }

    // Whether both descriptors are terminals, so someone can see a question
    // and answer it.
    bool IsInteractive() const;
    // Writes all of text; false when the descriptor refuses it.
    bool Write(const char* text, size_t length) const;
    bool Write(const std::string& text) const { return Write(text.data(), text.size()); }
    // Reads one line, without its line feed and a carriage return before it.
    // Bytes past maxLength are read and dropped. Returns false at the end of
    // input (or on a read error) with nothing read; a last line without a line
    // feed still counts as a line.
    bool ReadLine(std::string& line, size_t maxLength) const;

private:
    int inputFd;
    int outputFd;
};
