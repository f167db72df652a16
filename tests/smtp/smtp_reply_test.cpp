// The SMTP reply grammar: a reply line's code, continuation, enhanced
// status code and text; the class of a code; whole replies taken off the
// bytes received, as the relay reads its server.
#include "smtp/smtp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SMTPReply, LinesReadAsCodeContinuationEnhancedStatusAndText)
{
    struct Case {
        const char* line;
        int code;
        bool more;
        // Empty unless a complete enhanced status code follows the reply code. Where the candidate
        // is malformed, its characters must stay in text instead of being dropped.
        const char* enhanced;
        const char* text;
    };
    // The enhanced code is split off only as a whole word of three numbers: "5.7" has too few,
    // "5.1234.1" has too long a middle part, "5.1.1x" runs on into a letter, and 3.1.1 has a first
    // number that is not accepted. "250 2.0.0" shows that the end of the line may stand in for the
    // blank, which leaves the text empty. A line without a three-digit code gives -1 and keeps its
    // words as text.
    const std::vector<Case> cases = {
        {"250 Ok\r\n", 250, false, "", "Ok"},
        {"250-mx.test Hello\r\n", 250, true, "", "mx.test Hello"},
        {"550 5.7.1 Relaying denied", 550, false, "5.7.1", "Relaying denied"},
        {"452 4.5.3 Too many recipients\r\n", 452, false, "4.5.3", "Too many recipients"},
        {"250-2.1.0 Sender ok", 250, true, "2.1.0", "Sender ok"},
        {"250 2.0.0", 250, false, "2.0.0", ""},
        {"221", 221, false, "", ""},
        {"550 5.7 no detail", 550, false, "", "5.7 no detail"},
        {"550 3.1.1 no such class", 550, false, "", "3.1.1 no such class"},
        {"550 5.1234.1 too long", 550, false, "", "5.1234.1 too long"},
        {"550 5.1.1x not followed by a blank", 550, false, "", "5.1.1x not followed by a blank"},
        {"hello\r\n", -1, false, "", "hello"},
        {"25", -1, false, "", "25"},
    };
    for (const Case& c : cases) {
        const SMTPReplyLine line = ParseSMTPReplyLine(c.line);
        EXPECT_EQ(line.code, c.code) << c.line;
        EXPECT_EQ(line.more, c.more) << c.line;
        EXPECT_EQ(line.enhanced, c.enhanced) << c.line;
        EXPECT_EQ(line.text, c.text) << c.line;
    }
    EXPECT_EQ(SMTPReplyClassOf(250), kSMTPReplyPositive);
    EXPECT_EQ(SMTPReplyClassOf(354), kSMTPReplyIntermediate);
    EXPECT_EQ(SMTPReplyClassOf(421), kSMTPReplyTransient);
    EXPECT_EQ(SMTPReplyClassOf(554), kSMTPReplyPermanent);
    // Zero and -1 are what TakeSMTPReply and ParseSMTPReplyLine give for a line that is no reply,
    // so neither may fall into a real class.
    EXPECT_EQ(SMTPReplyClassOf(0), kSMTPReplyNone);
    EXPECT_EQ(SMTPReplyClassOf(-1), kSMTPReplyNone);
    EXPECT_EQ(SMTPReplyClassOf(650), kSMTPReplyNone);
}

TEST(SMTPReply, WholeRepliesAreTakenOffTheBytesReceived)
{
    struct Case {
        const char* received;
        bool taken;
        int code;
        const char* text;
        const char* left;
    };
    // A multiline reply ends at a line with the opening code and no hyphen. A first line that is
    // no reply is taken alone with code 0, so the "250 Ok" behind it stays in the buffer for the
    // next call.
    const std::vector<Case> cases = {
        {"250 Ok\r\n354 go\r\n", true, 250, "250 Ok\r\n", "354 go\r\n"},
        {"250-a\r\n250-b\r\n250 c\r\nx", true, 250, "250-a\r\n250-b\r\n250 c\r\n", "x"},
        // Lines of another code do not end a reply; a bare code does.
        {"250-a\r\n251 b\r\n250\r\n", true, 250, "250-a\r\n251 b\r\n250\r\n", ""},
        {"250-a\r\n250-b\r\n", false, 0, "", "250-a\r\n250-b\r\n"},
        {"250 no line end", false, 0, "", "250 no line end"},
        {"not a reply\r\n250 Ok\r\n", true, 0, "not a reply\r\n", "250 Ok\r\n"},
        {"", false, 0, "", ""},
    };
    for (const Case& c : cases) {
        CStr received;
        received.AppendSz(c.received);
        // No row expects -5, so a call that takes a reply without setting the code fails the
        // comparison.
        int code = -5;
        CStr text;
        EXPECT_EQ(TakeSMTPReply(received, &code, text), c.taken) << c.received;
        if (c.taken) {
            EXPECT_EQ(code, c.code) << c.received;
            EXPECT_EQ(std::string(text.data ? text.data : "", static_cast<size_t>(text.length)), c.text);
        }
        // Checked for untaken replies too: an incomplete one must stay in the buffer unchanged, so
        // that bytes received later can complete it.
        EXPECT_EQ(std::string(received.data ? received.data : "", static_cast<size_t>(received.length)), c.left);
    }
}

TEST(SMTPReply, AnEhloReplyAnnouncesAKeywordOnALineOfItsOwn)
{
    struct Case {
        const char* reply;
        bool announced;  // 8BITMIME
    };
    // The keyword matches in either case, but only as the whole first word of a line after the
    // greeting: "8BITMIMEX", "X-8BITMIME" and a parameter of SIZE do not count.
    const Case cases[] = {
        {"250-mx.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n", true},
        {"250-mx.test\r\n250-8bitmime\r\n250 SIZE 1000\r\n", true},
        {"250-mx.test greets 8BITMIME\r\n250 SIZE 1000\r\n", false},  // the greeting names no extension
        {"250-mx.test\r\n250-8BITMIMEX\r\n250 X-8BITMIME\r\n", false},
        {"250-mx.test\r\n250 SIZE 1000 8BITMIME\r\n", false},
        {"250 mx.test\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SMTPReplyAnnounces(c.reply, "8BITMIME"), c.announced) << c.reply;
}

}  // namespace
