// The SMTP command grammar: the verb by the start of the line, and each
// verb's argument (domain, path and parameters, mechanism, help topic), as
// the server's sessions read them.
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_states.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct LineCase {
    const char* line;
    SMTPLineResult result;
    int32_t command;  // -1: none
    const char* path;
    bool nullPath;
    const char* word;
    std::vector<std::pair<std::string, std::string>> parameters;
};

TEST(SMTPCommandLine, EachVerbReadsItsArgument)
{
    const std::vector<LineCase> cases = {
        // Verbs by the line's start, ignoring case: "NOOPS" is NOOP.
        {"NOOPS", kSMTPLineOk, SMTP_NOOP, "", false, "", {}},
        {"noop", kSMTPLineOk, SMTP_NOOP, "", false, "", {}},
        {"STARTTLS", kSMTPLineOk, SMTP_STARTTLSCOMMAND, "", false, "", {}},
        {"NOP", kSMTPLineUnknown, -1, "", false, "", {}},
        {"", kSMTPLineUnknown, -1, "", false, "", {}},
        // HELO and EHLO: the rest trimmed, its characters checked.
        {"HELO client.test ", kSMTPLineOk, SMTP_HELO, "", false, "client.test", {}},
        {"EHLO [192.0.2.1]", kSMTPLineOk, SMTP_EHLO, "", false, "[192.0.2.1]", {}},
        {"EHLO", kSMTPLineOk, SMTP_EHLO, "", false, "", {}},
        {"HELO bad name", kSMTPLineBadDomain, SMTP_HELO, "", false, "bad name", {}},
        {"HELO bad/name", kSMTPLineBadDomain, SMTP_HELO, "", false, "bad/name", {}},
        // MAIL: the path after "FROM:", the null sender, the parameters.
        {"MAIL FROM:<ann@local.test>", kSMTPLineOk, SMTP_MAIL, "ann@local.test", false, "", {}},
        {"mail from:  < ann@local.test > SIZE=10 BODY=8BITMIME", kSMTPLineOk, SMTP_MAIL, "ann@local.test", false,
         "", {{"SIZE", "10"}, {"BODY", "8BITMIME"}}},
        {"MAIL FROM:ann@local.test SIZE=1000", kSMTPLineOk, SMTP_MAIL, "ann@local.test", false, "",
         {{"SIZE", "1000"}}},
        {"MAIL FROM:<>", kSMTPLineOk, SMTP_MAIL, "", true, "", {}},
        {"MAIL FROM:< >", kSMTPLineOk, SMTP_MAIL, "", true, "", {}},
        {"MAIL FROM:", kSMTPLineOk, SMTP_MAIL, "", true, "", {}},
        {"MAIL FROM:<> SIZE=10 SMTPUTF8", kSMTPLineOk, SMTP_MAIL, "", true, "", {{"SIZE", "10"}, {"SMTPUTF8", ""}}},
        {"MAIL <ann@local.test>", kSMTPLineNoPath, SMTP_MAIL, "", false, "", {}},
        {"MAIL FROM:<a@x", kSMTPLineBadPath, SMTP_MAIL, "<a@x", false, "", {}},
        {"RCPT TO:<bob@local.test SIZE=1", kSMTPLineBadPath, SMTP_RCPT, "<bob@local.test", false, "", {}},
        // RCPT: the path after "TO:", the parameters; VRFY: a path or an address.
        {"RCPT TO:<bob@local.test> NOTIFY=NEVER", kSMTPLineOk, SMTP_RCPT, "bob@local.test", false, "",
         {{"NOTIFY", "NEVER"}}},
        {"RCPT to: bob@local.test", kSMTPLineOk, SMTP_RCPT, "bob@local.test", false, "", {}},
        {"RCPT bob@local.test", kSMTPLineNoPath, SMTP_RCPT, "", false, "", {}},
        {"VRFY <bob@local.test>", kSMTPLineOk, SMTP_VRFY, "bob@local.test", false, "", {}},
        {"VRFY bob", kSMTPLineOk, SMTP_VRFY, "bob", false, "", {}},
        // AUTH: the mechanism; HELP: the topic.
        {"AUTH PLAIN AGFubgBz", kSMTPLineOk, SMTP_AUTH, "", false, "PLAIN", {}},
        {"AUTH", kSMTPLineOk, SMTP_AUTH, "", false, "", {}},
        {"HELP MAIL", kSMTPLineOk, SMTP_HELP, "", false, "MAIL", {}},
        {"HELP", kSMTPLineOk, SMTP_HELP, "", false, "", {}},
        {"HELP MAIL RCPT ", kSMTPLineOk, SMTP_HELP, "", false, "MAIL", {}},
    };
    for (const LineCase& c : cases) {
        SMTPCommandLine line;
        EXPECT_EQ(ParseSMTPCommandLine(c.line, 4096, line), c.result) << c.line;
        EXPECT_EQ(line.command ? line.command->id : -1, c.command) << c.line;
        EXPECT_EQ(line.text, c.line);
        EXPECT_EQ(line.path.Received(), c.path) << c.line;
        EXPECT_EQ(line.nullPath, c.nullPath) << c.line;
        EXPECT_EQ(line.word, c.word) << c.line;
        std::vector<std::pair<std::string, std::string>> parameters;
        for (const SMTPParameter& parameter : line.parameters)
            parameters.emplace_back(parameter.keyword, parameter.value);
        EXPECT_EQ(parameters, c.parameters) << c.line;
    }
}

TEST(SMTPCommandLine, SizeParameterAndLengthBound)
{
    const std::vector<std::pair<const char*, int64_t>> sizes = {
        {"MAIL FROM:<a@b.test> SIZE=1000", 1000},
        {"MAIL FROM:<a@b.test> SIZE=12abc", 12},
        {"MAIL FROM:<a@b.test> SIZE=1 SIZE=2", 2},
        {"MAIL FROM:<a@b.test> size=99", 99},  // a parameter's name in any case
        {"MAIL FROM:<a@b.test> Size=7 SIZE=8 size=9", 9},
        {"MAIL FROM:<a@b.test> SIZE=", 0},
        {"MAIL FROM:<a@b.test> SIZE=99999999999999999999999999", INT64_MAX},
        {"MAIL FROM:<a@b.test>", 0},
    };
    for (const auto& [text, size] : sizes) {
        SMTPCommandLine line;
        ASSERT_EQ(ParseSMTPCommandLine(text, 4096, line), kSMTPLineOk) << text;
        EXPECT_EQ(line.DeclaredSize(), size) << text;
    }
    // AUTH keeps room for its initial response; a line past its bound is
    // read no further.
    EXPECT_EQ(SMTPLineLimit("auth plain", 100), 300);
    EXPECT_EQ(SMTPLineLimit("MAIL FROM:", 100), 100);
    SMTPCommandLine line;
    EXPECT_EQ(ParseSMTPCommandLine(std::string(101, 'N'), 100, line), kSMTPLineTooLong);
    EXPECT_EQ(line.command, nullptr);
    EXPECT_EQ(ParseSMTPCommandLine("NOOP" + std::string(96, ' '), 100, line), kSMTPLineOk);
}

}  // namespace
