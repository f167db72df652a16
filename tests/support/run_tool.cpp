/*
 * Starts a child with both output streams piped into one string, waits up to the time limit and
 * takes the exit code only if the child ended.
 */
#include "tests/support/run_tool.h"

#include "platform/spawn.h"

namespace {

class Collect : public CChildOutputSink {
public:
    explicit Collect(std::string& text) : text_(text) {}
    void Output(int, const char* bytes, size_t length) override { text_.append(bytes, length); }

private:
    std::string& text_;
};

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv, int timeoutMs, const char* folder)
{
    ToolResult result;
    std::vector<const char*> args;
    for (const std::string& arg : argv)
        args.push_back(arg.c_str());
    // Start gets no count, so a null pointer must end the list.
    args.push_back(nullptr);
    SpawnOptions options;
    options.folder = folder;
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Pipe;
    CChildProcess child;
    if (child.Start(args[0], args.data(), options) != 0)
        return result;
    Collect sink(result.output);
    // Otherwise exitCode keeps its -1, and output still holds whatever the sink was given.
    if (child.Wait(timeoutMs, &sink) == CChildProcess::kEnded)
        result.exitCode = child.ExitCode();
    return result;
}
