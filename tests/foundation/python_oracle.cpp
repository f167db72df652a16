/*
 * Hands test cases to a python3 child process and reads its answers back, so that C++ results can
 * be compared with Python's. Each case travels as one line of blank-separated hexadecimal fields,
 * so NUL, blank and newline bytes inside a field cannot break the framing. The script and its
 * input go through temporary files, which are removed once the child has ended. Failures are
 * reported to gtest here, and answers are handed back only when there are as many as cases.
 */
#include "python_oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each case line ends in a newline, so splitting leaves an empty last piece, which [:-1] drops.
const char kPrelude[] = R"PY(
import sys
def cases():
    for line in sys.stdin.read().split('\n')[:-1]:
        yield [bytes.fromhex(f) for f in line.split(' ')]
def answer(*fields):
    out = []
    for f in fields:
        if isinstance(f, int):
            f = str(f)
        if isinstance(f, str):
            f = f.encode('utf-8')
        out.append(f.hex())
    sys.stdout.write(' '.join(out) + '\n')
)PY";

// Takes digits in pairs: "4a0" gives the single byte 0x4A, as an odd last digit is ignored.
std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string TempFile(const std::string& content)
{
    char path[] = "/tmp/quarn_oracle_XXXXXX";
    // mkstemp fills in the X's, so path must be a writable array; the stream below reopens the
    // file by that name.
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

}  // namespace

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would index before the table; 0xE9 gives 'e' and '9'.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::vector<OracleCase> RunPythonOracle(const std::string& script, const std::vector<OracleCase>& cases)
{
    std::string input;
    for (const auto& fields : cases) {
        for (size_t i = 0; i < fields.size(); i++) {
            if (i)
                input += ' ';
            input += Hex(fields[i]);
        }
        input += '\n';
    }
    std::string scriptPath = TempFile(std::string(kPrelude) + script);
    std::string inputPath = TempFile(input);
    std::vector<OracleCase> answers;
    if (scriptPath.empty() || inputPath.empty()) {
        ADD_FAILURE() << "cannot write the python3 oracle's files";
        return answers;
    }
    // timeout exits with a non-zero status when the limit is reached, so a hanging script fails
    // the check below. -I keeps PYTHON* variables and the user's site directory from changing the
    // results.
    std::string command = "timeout 60 python3 -I " + scriptPath + " < " + inputPath;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        int status = pclose(pipe);
        // The message shows the raw wait status: exit code 1 reads as 256.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << "python3 oracle failed with status " << status;
    } else {
        ADD_FAILURE() << "cannot run python3";
    }
    std::remove(scriptPath.c_str());
    std::remove(inputPath.c_str());
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // An answer without its newline is dropped, which the count below then reveals.
        if (end == std::string::npos)
            break;
        OracleCase fields;
        std::string line = output.substr(start, end - start);
        size_t fieldStart = 0;
        for (;;) {
            size_t space = line.find(' ', fieldStart);
            // For the last field space is npos, and substr cuts the oversized length at the line's
            // end. An empty line gives one empty field.
            fields.push_back(Unhex(line.substr(fieldStart, space - fieldStart)));
            if (space == std::string::npos)
                break;
            fieldStart = space + 1;
        }
        answers.push_back(fields);
        start = end + 1;
    }
    if (answers.size() != cases.size()) {
        ADD_FAILURE() << "python3 oracle answered " << answers.size() << " of " << cases.size() << " cases";
        answers.clear();
    }
    return answers;
}
