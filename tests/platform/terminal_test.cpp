#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <string>
#include <unistd.h>

namespace {

// Both ends of a pseudo-terminal: what the program sees as its terminal, and
// the side a person would type on.
class PtyPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (openpty(&person, &program, nullptr, nullptr, nullptr) != 0)
            GTEST_SKIP() << "no pseudo-terminals here";
    }
    void TearDown() override
    {
        if (person >= 0)
            close(person);
        if (program >= 0)
            close(program);
    }
    void Type(const std::string& keys) { ASSERT_EQ(write(person, keys.data(), keys.size()), (ssize_t)keys.size()); }
    std::string Seen()
    {
        char buffer[512];
        ssize_t got = read(person, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, got) : std::string();
    }

    int person = -1;
    int program = -1;
};

TEST_F(PtyPair, AQuestionIsShownAndTheTypedLineComesBackWithoutItsEnd)
{
    CTerminal terminal(program, program);
    EXPECT_TRUE(terminal.IsInteractive());
    ASSERT_TRUE(terminal.Write(std::string("Continue? ")));
    EXPECT_EQ(Seen(), "Continue? ");
    Type("yes please\nsecond\n");
    std::string line;
    ASSERT_TRUE(terminal.ReadLine(line, 100));
    EXPECT_EQ(line, "yes please");
    // The next line stays for the next question.
    ASSERT_TRUE(terminal.ReadLine(line, 100));
    EXPECT_EQ(line, "second");
}

TEST_F(PtyPair, EndOfInputOnTheTerminalEndsTheAnswer)
{
    CTerminal terminal(program, program);
    Type("\x04");  // Ctrl-D on an empty line
    std::string line = "left over";
    EXPECT_FALSE(terminal.ReadLine(line, 100));
    EXPECT_EQ(line, "");
}

TEST(Terminal, PipesAndFilesAreNoTerminal)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_FALSE(CTerminal(ends[0], ends[1]).IsInteractive());
    int null = open("/dev/null", O_RDWR);
    EXPECT_FALSE(CTerminal(null, null).IsInteractive());
    close(null);

    // Long lines are cut, a CR before the line feed is dropped, and a last
    // line without a line feed still counts.
    const std::string sent = std::string(50, 'x') + "\r\n" + "tail";
    ASSERT_EQ(write(ends[1], sent.data(), sent.size()), (ssize_t)sent.size());
    close(ends[1]);
    CTerminal reader(ends[0], -1);
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line, 10));
    EXPECT_EQ(line, std::string(10, 'x'));
    ASSERT_TRUE(reader.ReadLine(line, 10));
    EXPECT_EQ(line, "tail");
    EXPECT_FALSE(reader.ReadLine(line, 10));
    close(ends[0]);
}

}  // namespace
