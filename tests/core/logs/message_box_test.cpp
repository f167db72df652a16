/*
 * Checks what message boxes and input boxes do without a desktop: as a service they answer
 * themselves, otherwise they print to a console object and read answers from it. Each test has a
 * fake host, which holds the service flag, the product name and the captured log lines, and a
 * scripted console that is installed for as long as the test lives. A test sets flags and answers,
 * calls a box function, then compares the returned button with the collected text. That text grows
 * over a test, so expectations on it depend on the order of the calls.
 */
#include "core/logs/message_box.h"

#include "tests/support/core/fake_app_host.h"
#include "foundation/text/binstr.h"
#include "core/logs/log.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// A console with scripted answers that records what each stream was shown.
class CScriptedConsole : public CBoxConsole {
public:
    // Keeps the console it displaces so that the destructor can put it back; nested scripted
    // consoles must therefore end in reverse order.
    CScriptedConsole() { previous = SetBoxConsole(this); }
    ~CScriptedConsole() override { SetBoxConsole(previous); }

    bool CanAsk() override { return canAsk; }
    void Show(int stream, const std::string& text) override { (stream == 1 ? output : asked) += text; }
    bool ReadAnswer(std::string& line) override
    {
        // Counted before the queue is looked at, so a read that meets the end of input counts as
        // well.
        reads++;
        // An empty queue is the end of input, which differs from a queued empty string: that is
        // the user pressing Enter.
        if (answers.empty())
            return false;
        line = answers.front();
        answers.pop_front();
        return true;
    }
    bool Untouched() const { return output.empty() && asked.empty() && reads == 0; }

    bool canAsk = true;
    std::deque<std::string> answers;  // the end of input after the last
    std::string output;
    std::string asked;
    int reads = 0;

private:
    CBoxConsole* previous;
};

class Boxes : public ::testing::Test {
protected:
    // Declared before the console, so it is still alive while the console's destructor runs.
    CFakeAppHost host;
    CScriptedConsole console;
};

TEST_F(Boxes, AsAServiceEveryBoxTakesItsDefaultWithoutShowingAnything)
{
    host.runningAsService = 1;
    // kBoxOkCancelQuestion is the kind where the two functions differ: Ok from a message box, Yes
    // from an input box.
    struct Case {
        int kind;
        int messageAnswer;
        int inputAnswer;
    } const cases[] = {
        {kBoxInformation, kButtonOk, kButtonOk},      {kBoxQuestion, kButtonYes, kButtonYes},
        {kBoxWarning, kButtonOk, kButtonOk},          {kBoxWarningRetry, kButtonRetry, kButtonRetry},
        {kBoxError, kButtonOk, kButtonOk},            {kBoxErrorRetry, kButtonRetry, kButtonRetry},
        {kBoxOkCancelQuestion, kButtonOk, kButtonYes}, {7, kButtonOk, kButtonOk},
        {-1, kButtonOk, kButtonOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShowMessageBox(nullptr, c.kind, "Tools", "text", nullptr), c.messageAnswer) << c.kind;
        CStr value("kept");
        EXPECT_EQ(ShowInputBox(nullptr, c.kind, "Tools", "prompt", nullptr, value), c.inputAnswer) << c.kind;
        EXPECT_STREQ(value.data, "kept");
    }
    // The question whether to open the help file counts as answered Yes.
    EXPECT_EQ(AskUser(kBoxQuestion, "Would you like to open this helpfile now?"), kButtonYes);
    // One check after the loop is enough, because the console's records only grow and a stray
    // write for an earlier kind would still be there.
    EXPECT_TRUE(console.Untouched());
    EXPECT_TRUE(host.lines.empty());
}

TEST_F(Boxes, ErrorsOfAServiceGoToTheApplicationLog)
{
    host.runningAsService = 1;
    ReportError("Couldn't contact service manager");
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0].type, kLogError);
    EXPECT_EQ(host.lines[0].level, kLogCritical);
    EXPECT_EQ(host.lines[0].text, "Couldn't contact service manager");
    EXPECT_TRUE(console.Untouched());

    // The flag changes between two reports on the same host, so it must be read at each report and
    // not remembered.
    host.runningAsService = 0;
    ReportError("Couldn't contact service manager");
    EXPECT_EQ(console.asked, "Quarn: Couldn't contact service manager\n");
    EXPECT_EQ(host.lines.size(), 1u);
}

TEST_F(Boxes, InformationGoesToStandardOutputWarningsToTheTerminal)
{
    console.canAsk = false;
    EXPECT_EQ(ShowMessageBox(nullptr, kBoxInformation, "Command Line", "Disk Usage: 1 2 3", nullptr), kButtonOk);
    EXPECT_EQ(console.output, "Disk Usage: 1 2 3\n");
    // This text brings its own newline and just one is expected, so a newline is added only where
    // the text lacks it.
    EXPECT_EQ(ShowMessageBox(nullptr, kBoxError, "Setup", "No descriptor\n", nullptr), kButtonOk);
    EXPECT_EQ(console.asked, "Quarn Setup: No descriptor\n");
    EXPECT_EQ(console.reads, 0);
}

TEST_F(Boxes, WithoutATerminalAQuestionIsToldAndTakesItsDefault)
{
    console.canAsk = false;
    EXPECT_EQ(ShowMessageBox(nullptr, kBoxQuestion, "Service", "Run as a normal program?", nullptr), kButtonYes);
    EXPECT_EQ(console.asked, "Quarn Service\nRun as a normal program?\n(no terminal to answer on: Yes)\n");
    EXPECT_EQ(ShowMessageBox(nullptr, kBoxErrorRetry, nullptr, "Missing file", "Help"), kButtonRetry);
    CStr value("old");
    EXPECT_EQ(ShowInputBox(nullptr, kBoxOkCancelQuestion, nullptr, "Name?", nullptr, value), kButtonYes);
    EXPECT_STREQ(value.data, "old");
    EXPECT_EQ(console.reads, 0);
}

TEST_F(Boxes, QuestionsAreAnsweredOnTheTerminal)
{
    // Case and surrounding blanks don't matter, and a letter or the whole word will do. Enter
    // takes the default, while the end of input takes the declining button, No or Cancel. An
    // unknown word leads to another read.
    struct Case {
        int kind;
        std::deque<std::string> answers;
        int button;
    } const cases[] = {
        {kBoxQuestion, {""}, kButtonYes},
        {kBoxQuestion, {"y"}, kButtonYes},
        {kBoxQuestion, {" YES "}, kButtonYes},
        {kBoxQuestion, {"n"}, kButtonNo},
        {kBoxQuestion, {"No"}, kButtonNo},
        {kBoxQuestion, {}, kButtonNo},  // end of input declines
        {kBoxQuestion, {"maybe", "y"}, kButtonYes},
        {kBoxQuestion, {"maybe", "later", "what"}, kButtonNo},
        {kBoxWarningRetry, {""}, kButtonRetry},
        {kBoxErrorRetry, {"c"}, kButtonCancel},
        {kBoxErrorRetry, {"retry"}, kButtonRetry},
        {kBoxErrorRetry, {}, kButtonCancel},
        {kBoxOkCancelQuestion, {"ok"}, kButtonOk},
        {kBoxOkCancelQuestion, {"Cancel"}, kButtonCancel},
    };
    for (const Case& c : cases) {
        console.answers = c.answers;
        console.reads = 0;
        EXPECT_EQ(ShowMessageBox(nullptr, c.kind, "Service", "Sure?", nullptr), c.button)
            << c.kind << " " << (c.answers.empty() ? "<end>" : c.answers.front());
        // The limit shows in the case with three unknown words: a fourth read would find the queue
        // empty and end in No too, so only this count tells the two apart.
        EXPECT_LE(console.reads, 3);
    }
    EXPECT_EQ(console.asked.find("Quarn Service\nSure?\nYes/No [Yes]: "), 0u) << console.asked;
    EXPECT_TRUE(console.output.empty());
}

TEST_F(Boxes, InputBoxesTakeTheTypedTextOrKeepTheDefault)
{
    // Question kinds return Yes or No, the information kind a plain 1 or 0. Enter accepts but
    // keeps the default text; the end of input declines and keeps it.
    struct Case {
        int kind;
        std::deque<std::string> answers;
        int button;
        const char* value;
    } const cases[] = {
        {kBoxQuestion, {"edited"}, kButtonYes, "edited"},
        {kBoxQuestion, {}, kButtonNo, "default"},
        {kBoxQuestion, {""}, kButtonYes, "default"},
        {kBoxOkCancelQuestion, {"edited"}, kButtonYes, "edited"},
        {kBoxOkCancelQuestion, {}, kButtonNo, "default"},
        {kBoxInformation, {"edited"}, 1, "edited"},
        {kBoxInformation, {}, 0, "default"},
    };
    for (const Case& c : cases) {
        console.answers = c.answers;
        CStr value("default");
        EXPECT_EQ(ShowInputBox(nullptr, c.kind, "Tools", "Name?", nullptr, value), c.button) << c.kind;
        EXPECT_STREQ(value.data, c.value) << c.kind;
    }
    // A kind 1 box offers Yes and No for accepting and cancelling.
    EXPECT_NE(console.asked.find("(Enter: Yes, end of input: No)\n[default] > "), std::string::npos)
        << console.asked;

    // Warning kinds are message boxes.
    console.answers = {"c"};
    CStr value("default");
    // The answer c is read as Cancel and not as typed text, so the value stays.
    EXPECT_EQ(ShowInputBox(nullptr, kBoxErrorRetry, "Tools", "Missing", nullptr, value), kButtonCancel);
    EXPECT_STREQ(value.data, "default");
}

TEST_F(Boxes, InputBoxWithoutDefault)
{
    console.answers = {"typed"};
    CInputBox box(nullptr);
    EXPECT_EQ(box.Show("Caption", "Prompt"), 1);
    EXPECT_EQ(box.text, "typed");
    EXPECT_EQ(console.asked, "Caption\nPrompt\n(Enter: OK, end of input: Cancel)\n> ");

    console.canAsk = false;
    box.defaultText = "d";
    // Declining still fills text with the default, so "typed" from the first call doesn't linger;
    // callers have to look at the result.
    EXPECT_EQ(box.Show("Caption", "Prompt"), 0);
    EXPECT_EQ(box.text, "d");
}

TEST_F(Boxes, Captions)
{
    // A given caption is used alone; null and empty both count as not given. An empty product name
    // drops its blank too.
    EXPECT_EQ(BoxCaption("Service", nullptr), "Quarn Service");
    EXPECT_EQ(BoxCaption("Service", ""), "Quarn Service");
    EXPECT_EQ(BoxCaption(nullptr, nullptr), "Quarn");
    EXPECT_EQ(BoxCaption("Service", "Given"), "Given");
    host.productName = "";
    EXPECT_EQ(BoxCaption("Service", nullptr), "Service");
}

TEST_F(Boxes, ServiceMessagesNeedAnInteractiveServiceWhichThereNeverIs)
{
    EXPECT_EQ(ShowServiceMessage(kBoxError, "Service restarted"), kButtonNone);
    // The service flag is not set here. With it set, AskUser answers Yes instead, as the first
    // test shows.
    EXPECT_EQ(AskUser(kBoxQuestion, "Open the help file?"), kButtonNone);
    EXPECT_TRUE(console.Untouched());
}

}  // namespace
