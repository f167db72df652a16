/*
 * Drives the command state of a line-based connection by hand, without sockets. A Reader puts text
 * into the receive buffer as if it had arrived, Step runs the state once, and the tests check the
 * next state, the dispatched text and what is left in the buffer. Whether receiving is switched on
 * afterwards matters too, since a connection that waits with it off would get no more input.
 */
#include "line_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A constant time keeps the results independent of how long a test takes.
time_t FixedClock()
{
    return 1000000;
}

// A connection in its command state with text already received.
struct Reader {
    LineConnection connection{FixedClock};

    // The connection is initialised before its state is set, and the text goes in last, so that
    // the first Step finds it waiting.
    explicit Reader(const std::string& received)
    {
        connection.Init();
        connection.SetState(LineConnection::kCommand);
        connection.SetReceiving(1);
        connection.receive.Set(static_cast<int32_t>(received.size()), received.data());
    }

    // Runs the command state's handler once and returns the state it asks for next; the tests do
    // not follow that transition.
    int Step() { return connection.RunState(connection.machine->states.GetAt(LineConnection::kCommand)); }
};

TEST(CommandReader, CompleteLinesAreDispatchedUpToTheLastTerminator)
{
    struct Case {
        const char* received;
        int next;
        const char* handed;  // what the command saw up to the end of line
    } cases[] = {
        {"ECHO one\r\n", LineConnection::kWrite, "ECHO one\r\n"},
        {"quit\r\n", LineConnection::kWrite, "quit\r\n"},
        // Pipelined lines come together; the command splits them.
        {"ECHO one\r\nQUIT\r\n", LineConnection::kWrite, "ECHO one\r\nQUIT\r\n"},
        // A line still arriving after complete ones stays for later.
        {"ECHO one\r\nECHO tw", LineConnection::kWrite, "ECHO one\r\n"},
        // A typed correction: the backspace and the character before it go.
        {"QUX\bIT\r\n", LineConnection::kWrite, "QUIT\r\n"},
        {"\b\bECHO x\r\n", LineConnection::kWrite, "ECHO x\r\n"},
        {"EC\bCHO x\bz\r\n", LineConnection::kWrite, "ECHO z\r\n"},
    };
    // A fresh reader for each case keeps dispatched at one entry. In the last case the first
    // backspace removes the C before it and the second removes the x, so "EC\bCHO x\bz" becomes
    // "ECHO z". Backspaces with nothing before them simply disappear.
    for (const Case& c : cases) {
        Reader reader(c.received);
        EXPECT_EQ(reader.Step(), c.next) << c.received;
        ASSERT_EQ(reader.connection.dispatched.size(), 1u) << c.received;
        EXPECT_EQ(reader.connection.dispatched[0], c.handed) << c.received;
    }
}

TEST(CommandReader, BackspacesShortenTheBufferAndMoveTheRestAlong)
{
    Reader reader("QUX\bIT\r\nECHO after");
    reader.Step();
    // The end of line is counted after the correction: the 8 bytes of the first line shrink to 6,
    // and the unfinished ECHO moves down to follow them directly.
    EXPECT_EQ(reader.connection.endOfLine, 6);
    EXPECT_EQ(std::string(reader.connection.receive.data, reader.connection.receive.length),
              "QUIT\r\nECHO after");
}

TEST(CommandReader, WithoutACompleteLineItKeepsWaitingWithReceivingOn)
{
    // A lone carriage return is no terminator, since its line feed may still be on the way.
    for (const char* received : {"", "ECHO no end", "ECHO half\r"}) {
        Reader reader(received);
        reader.connection.receiving = 0;
        reader.connection.SetReceiving(1);
        reader.connection.receive.Set(static_cast<int32_t>(std::strlen(received)), received);
        EXPECT_EQ(reader.Step(), LineConnection::kCommand) << received;
        EXPECT_TRUE(reader.connection.receiving) << received;
        EXPECT_TRUE(reader.connection.dispatched.empty()) << received;
    }
}

TEST(CommandReader, AnUnknownCommandKeepsTheTextForTheReply)
{
    Reader reader("HELO example.org\r\nECHO x\r\n");
    EXPECT_EQ(reader.Step(), LineConnection::kUnknown);
    // The text is kept whole, including the valid ECHO line behind the unknown command, which is
    // not dispatched.
    EXPECT_STREQ(reader.connection.unknownLine.data, "HELO example.org\r\nECHO x\r\n");
    EXPECT_FALSE(reader.connection.receiving);
    EXPECT_TRUE(reader.connection.dispatched.empty());
}

TEST(CommandReader, AnOverlongCommandIsDiscardedAndTheWaitStartsAgain)
{
    Reader reader(std::string(40, 'x') + "\r\n");
    // The text has 42 bytes with its terminator, so it exceeds the limit although the line is
    // complete.
    reader.connection.maxCommandLength = 32;
    EXPECT_EQ(reader.Step(), LineConnection::kCommand);
    EXPECT_EQ(reader.connection.receive.length, 0);
    // This step only empties the buffer; receiving is switched on by the next one, which finds no
    // text.
    EXPECT_FALSE(reader.connection.receiving);
    EXPECT_TRUE(reader.connection.dispatched.empty());
    // The next step waits for a fresh line.
    EXPECT_EQ(reader.Step(), LineConnection::kCommand);
    EXPECT_TRUE(reader.connection.receiving);
}

TEST(CommandReader, OnlyTheNewPartOfALargeBufferIsSearched)
{
    // A terminator before the scan window belongs to text already looked at.
    Reader reader("ECHO " + std::string(2000, 'a') + "\r\n" + std::string(1000, 'b'));
    // The buffer holds 5 + 2000 + 2 + 1000 = 3007 bytes, so the search starts near 2707, well past
    // the terminator at 2005. Searching from the start would find it and dispatch the command.
    reader.connection.scanOffset = reader.connection.receive.length - 300;
    EXPECT_EQ(reader.Step(), LineConnection::kCommand);
    EXPECT_TRUE(reader.connection.dispatched.empty());
}

}  // namespace
