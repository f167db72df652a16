// libFuzzer harness for the SMTP command grammar. The input is one command
// line (without its CR LF), read with a limit that the first byte picks.
// Beyond crashes it checks what the sessions rely on: a line past the limit
// is read no further; any other line keeps its text whole, has a command
// exactly when one's name starts it, and a path, parameters and word only
// from the bytes of the line.
#include "fuzz/fuzz_check.h"
#include "smtp/smtp_command_line.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t limit = static_cast<size_t>(data[0]) * 16;
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    SMTPCommandLine parsed;
    const SMTPLineResult result = ParseSMTPCommandLine(line, limit, parsed);
    if (line.size() > limit) {
        Check(result == kSMTPLineTooLong && parsed.command == nullptr && parsed.text.empty());
        return 0;
    }
    Check(result != kSMTPLineTooLong);
    Check(parsed.text == line);
    Check((parsed.command == nullptr) == (result == kSMTPLineUnknown));
    Check(parsed.command == FindSMTPCommand(parsed.text.c_str()));
    if (!parsed.command)
        return 0;
    Check(parsed.argument.size() <= parsed.text.size());
    Check(parsed.path.Received().size() <= line.size() && parsed.word.size() <= line.size());
    Check(parsed.wordEnd <= line.size());
    Check(!(parsed.nullPath && !parsed.path.IsNull()));
    size_t parameterBytes = 0;
    for (const SMTPParameter& parameter : parsed.parameters)
        parameterBytes += parameter.keyword.size() + parameter.value.size() + 1;
    Check(parameterBytes <= line.size() + 1);
    Check(parsed.DeclaredSize() >= 0);
    if (result == kSMTPLineBadDomain)
        Check(parsed.command->argument == SMTPArgument::Domain && !parsed.word.empty());
    if (result == kSMTPLineNoPath)
        Check(parsed.path.IsNull() && parsed.parameters.empty());
    return 0;
}
