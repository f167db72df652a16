/*
 * Turns one received line into an SMTPCommandLine. The length is checked first, then the verb is
 * looked up in the command table, and the argument kind in its row decides how the rest is read. A
 * rejected domain or unclosed path still leaves its fields filled, so the caller can see what was
 * received. No state is kept between lines.
 */
#include "smtp/smtp_command_line.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/string_trim.h"
#include "smtp/smtp_path.h"
#include "smtp/smtp_server_settings.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

bool IsHeloNameCharacter(unsigned char c)
{
    return std::isalnum(c) || std::strchr(".-[]_", c) != nullptr;
}

// MAIL's text after "FROM:": runs of blanks made one, leading blanks
// dropped; "<>" when nothing is left.
std::string SenderText(std::string_view rest)
{
    std::string text;
    for (const char c : rest) {
        // Only spaces are merged, and one trailing space can stay: "  <a@b>   SIZE=5" becomes
        // "<a@b> SIZE=5".
        if (c == ' ' && (text.empty() || text.back() == ' '))
            continue;
        text += c;
    }
    return text.empty() ? "<>" : text;
}

// Whether the path that opens text starts with "<" and has no ">".
bool Unclosed(std::string_view text)
{
    // A path without any "<" does not count as unclosed: "<a@b" does, "a@b" does not.
    text = TrimmedView(text, kTrimSpaceTab);
    return !text.empty() && text.front() == '<' && text.find('>') == std::string_view::npos;
}

// The words after the path that opens text: after its first ">" when text
// starts with "<", else after its first word.
std::vector<SMTPParameter> ParametersAfterPath(std::string_view text)
{
    text = TrimmedView(text, kTrimSpaceTab);
    // For "<a@b> SIZE=5" the ">" is at 4, so reading starts at 5 and yields SIZE with value 5.
    // Empty text or a missing ">" gives npos, which skips the loop below and leaves no parameters.
    size_t at = text.empty() || text.front() != '<' ? text.find_first_of(" \t") : text.find('>');
    if (at != std::string_view::npos && !text.empty() && text.front() == '<')
        ++at;
    std::vector<SMTPParameter> parameters;
    while (at < text.size()) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            break;
        size_t end = text.find_first_of(" \t", at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view word = text.substr(at, end - at);
        // Only the first "=" splits the word: "A=B=C" is keyword A with value "B=C".
        const size_t equals = word.find('=');
        SMTPParameter parameter;
        parameter.keyword = std::string(word.substr(0, equals));
        if (equals != std::string_view::npos)
            parameter.value = std::string(word.substr(equals + 1));
        parameters.push_back(std::move(parameter));
        at = end;
    }
    return parameters;
}

// HELP's topic: the word after the first blank of the argument (a blank at
// the very end closes it), cut at its own first blank.
std::string HelpTopic(std::string_view rest)
{
    // For " MAIL FROM x" the blanks at 0 and 10 enclose "MAIL FROM", which the last step cuts to
    // "MAIL".
    const size_t first = rest.find(' ');
    if (first == std::string_view::npos)
        return "";
    const size_t last = rest.rfind(' ');
    std::string_view topic = last > first ? rest.substr(first + 1, last - first - 1) : rest.substr(first + 1);
    return std::string(topic.substr(0, topic.find(' ')));
}

// Fills the fields that belong to the command's argument kind. Needs out.command non-null and
// out.text and out.argument already set.
SMTPLineResult ReadArgument(SMTPCommandLine& out)
{
    const std::string& text = out.text;
    switch (out.command->argument) {
    case SMTPArgument::None:
        return kSMTPLineOk;
    case SMTPArgument::Domain: {
        // Stored before the check, so a refused name is still available. An empty name passes, as
        // the loop finds nothing to refuse.
        out.word = std::string(TrimmedView(out.argument, kTrimBlanks));
        for (const char c : out.word) {
            if (!IsHeloNameCharacter(static_cast<unsigned char>(c)))
                return kSMTPLineBadDomain;
        }
        return kSMTPLineOk;
    }
    case SMTPArgument::Sender: {
        // The search stops at a NUL in the line, but both views start at the same character, so
        // the offset is valid in text too.
        const size_t from = FindNoCaseFrom(std::string_view(text.c_str()), "FROM:");
        if (from == std::string::npos)
            return kSMTPLineNoPath;
        const std::string sender = SenderText(std::string_view(text).substr(from + 5));
        // SenderText has already merged blanks, so "<   >" arrives here as "< >". In these cases
        // path keeps its initial value.
        out.nullPath = sender.compare(0, 2, "<>") == 0 || sender.compare(0, 3, "< >") == 0;
        if (!out.nullPath)
            out.path.Parse(PathAddress(sender));
        out.parameters = ParametersAfterPath(sender);
        return Unclosed(sender) ? kSMTPLineBadPath : kSMTPLineOk;
    }
    case SMTPArgument::Recipient: {
        const size_t to = FindNoCaseFrom(std::string_view(text.c_str()), "TO:");
        if (to == std::string::npos)
            return kSMTPLineNoPath;
        const std::string recipient(text.substr(to + 3));
        out.path.Parse(PathAddress(recipient));
        out.parameters = ParametersAfterPath(recipient);
        return Unclosed(recipient) ? kSMTPLineBadPath : kSMTPLineOk;
    }
    case SMTPArgument::Address: {
        // The address starts one character after the name.
        const size_t skip = std::strlen(out.command->name) + 1;
        // The size test keeps substr within range: a bare "VRFY" has 4 characters against a skip
        // of 5 and gives an empty address.
        out.path.Parse(PathAddress(text.size() > skip ? text.substr(skip) : ""));
        return kSMTPLineOk;
    }
    case SMTPArgument::Mechanism: {
        // After "AUTH" and one more character, up to a blank.
        size_t start = std::min<size_t>(text.size(), 5);
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
            ++start;
        size_t end = start;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        out.word = std::string(text.substr(start, end - start));
        out.wordEnd = end;
        return kSMTPLineOk;
    }
    case SMTPArgument::Topic:
        out.word = HelpTopic(out.argument);
        return kSMTPLineOk;
    }
    return kSMTPLineOk;
}

}  // namespace

const std::string* SMTPCommandLine::Parameter(std::string_view keyword) const
{
    // The loop does not stop at a match, so a repeated keyword yields its last value. The pointer
    // refers into parameters and is valid only while they are unchanged.
    const std::string* found = nullptr;
    for (const SMTPParameter& parameter : parameters) {
        if (parameter.keyword.size() == keyword.size() &&
            AsciiEqualNoCase(parameter.keyword.data(), keyword.data(), keyword.size()))
            found = &parameter.value;
    }
    return found;
}

int64_t SMTPCommandLine::DeclaredSize() const
{
    const std::string* value = Parameter("SIZE");
    if (!value)
        return 0;
    int64_t size = 0;
    for (size_t i = 0; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i) {
        const int digit = (*value)[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. For 9223372036854775808
        // the last digit finds size 922337203685477580 above the bound 922337203685477579 and the
        // maximum is returned.
        if (size > (INT64_MAX - digit) / 10)
            return INT64_MAX;
        size = size * 10 + digit;
    }
    return size;
}

const SMTPCommandEntry* FindSMTPCommand(const char* line)
{
    return FindVerb(SMTPCommands(), line);
}

int32_t SMTPLineLimit(std::string_view start, int32_t limit)
{
    // A start shorter than four characters gets the ordinary limit, and the size test keeps the
    // comparison inside the view.
    const bool auth = start.size() >= 4 && AsciiEqualNoCase(start.data(), "AUTH", 4);
    return auth ? limit * CSMTPServerSettings::kAuthLineFactor : limit;
}

SMTPLineResult ParseSMTPCommandLine(std::string_view line, size_t maxLength, SMTPCommandLine& out)
{
    // Cleared first, so a reused object carries nothing over from the previous line, even when
    // this one is too long.
    out = SMTPCommandLine();
    if (line.size() > maxLength)
        return kSMTPLineTooLong;
    out.text = std::string(line);
    out.command = FindSMTPCommand(out.text.c_str());
    if (!out.command)
        return kSMTPLineUnknown;
    // The matched name opens the line, so the offset is in range. The separator stays: "EHLO host"
    // gives " host".
    out.argument = out.text.substr(std::strlen(out.command->name));
    return ReadArgument(out);
}
