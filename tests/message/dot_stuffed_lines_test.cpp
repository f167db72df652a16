// The dot-stuffed data reader, stuffer and line copy: what ends the data
// (and what never does), dots taken off and put on, pieces of long lines,
// and data arriving cut anywhere.
#include "message/dot_stuffed_lines.h"

#include "foundation/files/mem_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Reception {
    std::string data;      // what the reader handed out
    bool ended = false;
    std::string leftover;  // the input the reader did not take
    std::vector<std::string> pieces;
};

// Feeds the chunks one after another as a receive buffer would grow.
Reception Receive(const std::vector<std::string>& chunks, size_t hold = CDotStuffedReader::kDefaultPieceHold)
{
    CDotStuffedReader reader(hold);
    Reception out;
    std::string buffer;
    for (const std::string& chunk : chunks) {
        buffer += chunk;
        for (;;) {
            const CDotStuffedReader::Piece piece = reader.Next(buffer);
            if (piece.kind == CDotStuffedReader::kNeedMore)
                break;
            if (piece.kind == CDotStuffedReader::kEnd)
                out.ended = true;
            out.data += piece.text;
            out.pieces.emplace_back(piece.text);
            buffer.erase(0, piece.consumed);
        }
    }
    out.leftover = buffer;
    return out;
}

TEST(DotStuffedReader, EndsOnlyOnDotLineAfterCRLF)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string data;
        bool ended;
        std::string leftover;
    };
    const Case cases[] = {
        {"stuffed dots lose one", {"a\r\n..b\r\n...\r\n.\r\nQUIT\r\n"}, "a\r\n.b\r\n..\r\n", true, "QUIT\r\n"},
        {"empty message", {".\r\n"}, "", true, ""},
        {"empty line before end", {"\r\n.\r\n"}, "\r\n", true, ""},
        {"dot and text is data", {".x\r\n.\r\n"}, "x\r\n", true, ""},
        {"bare LF lines, then CRLF", {"a\nb\r\n.\r\n"}, "a\nb\r\n", true, ""},
        {"end cut into bytes", {"a\r\n", ".", "\r", "\n", "NOOP\r\n"}, "a\r\n", true, "NOOP\r\n"},
        {"end waits for its LF", {"a\r\n.\r"}, "a\r\n", false, ".\r"},
        // What other servers may read as the end never ends the data here.
        {"LF . LF", {"a\n.\nRSET\r\nMAIL FROM:<x@y>\r\n"}, "a\n\nRSET\r\nMAIL FROM:<x@y>\r\n", false, ""},
        {"CR . CR", {"a\r.\rRSET\r\n"}, "a\r.\rRSET\r\n", false, ""},
        {"LF . CRLF", {"a\n.\r\nRSET\r\n"}, "a\n\r\nRSET\r\n", false, ""},
        {"CRLF . LF", {"a\r\n.\nRSET\r\n"}, "a\r\n\nRSET\r\n", false, ""},
        {"CRLF . CR", {"a\r\n.\rRSET\r\n"}, "a\r\n\rRSET\r\n", false, ""},
        {"dot space", {"a\r\n. \r\n"}, "a\r\n \r\n", false, ""},
        {"nothing after the last line", {"a\r\nb"}, "a\r\n", false, "b"},
    };
    for (const Case& c : cases) {
        const Reception got = Receive(c.chunks);
        EXPECT_EQ(got.data, c.data) << c.name;
        EXPECT_EQ(got.ended, c.ended) << c.name;
        EXPECT_EQ(got.leftover, c.leftover) << c.name;
    }
}

TEST(DotStuffedReader, LongLinesComeInPiecesAndKeepTheirEnds)
{
    // With a hold of 4 a line begun waits for 4 bytes; the rest of a line
    // is handed out as it comes.
    Reception got = Receive({"abc", "defg", "hi", "\r", "\n.\r\n"}, 4);
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.data, "abcdefghi\r\n");
    EXPECT_EQ(got.pieces, (std::vector<std::string>{"abcdefg", "hi", "\r", "\n", ""}));

    // The CR of a piece handed out earlier still makes the line's end a CR
    // LF; a bare LF's does not.
    got = Receive({"abcd\r", "\n.\r\n"}, 4);
    EXPECT_TRUE(got.ended);
    got = Receive({"abcd", "\n.\r\n"}, 4);
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(got.data, "abcd\n\r\n");

    // A stuffed line longer than the hold loses its dot once.
    got = Receive({"..abcdef\r\n.\r\n"}, 4);
    EXPECT_EQ(got.data, ".abcdef\r\n");
    EXPECT_TRUE(got.ended);

    // Nothing after the end until Reset.
    CDotStuffedReader reader;
    EXPECT_EQ(reader.Next(".\r\n").kind, CDotStuffedReader::kEnd);
    EXPECT_EQ(reader.Next("more\r\n").kind, CDotStuffedReader::kNeedMore);
    reader.Reset();
    EXPECT_EQ(reader.Next("more\r\n").kind, CDotStuffedReader::kData);
}

TEST(DotStuffer, StuffsRepairsAndEnds)
{
    struct Case {
        std::vector<std::string> chunks;
        bool repair;
        std::string sent;
    };
    const Case cases[] = {
        {{"a\r\n.b\r\n"}, true, "a\r\n..b\r\n.\r\n"},
        {{"a\r\n", ".b"}, true, "a\r\n..b\r\n.\r\n"},
        {{""}, true, ".\r\n"},
        {{"x"}, true, "x\r\n.\r\n"},
        {{"a\r"}, true, "a\r\n.\r\n"},
        // A bare LF before a dot line must not become an end line elsewhere.
        {{"a\n.\n"}, true, "a\r\n..\r\n.\r\n"},
        {{"a\n", ".\r\n"}, true, "a\r\n..\r\n.\r\n"},
        // So must a bare CR: it is sent as CR LF, also across pieces.
        {{"a\r.\r\nMAIL FROM:<x@y>\r\n"}, true, "a\r\n..\r\nMAIL FROM:<x@y>\r\n.\r\n"},
        {{"a\r", ".\r\n"}, true, "a\r\n..\r\n.\r\n"},
        {{"a\r\r\nb\rc"}, true, "a\r\n\r\nb\r\nc\r\n.\r\n"},
        {{"a\r.\r"}, false, "a\r.\r\n.\r\n"},
        {{"a\n.\n"}, false, "a\n..\n\r\n.\r\n"},
        {{"a\r\n"}, false, "a\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        CDotStuffer stuffer(c.repair);
        CStr out;
        for (const std::string& chunk : c.chunks)
            stuffer.Append(chunk, out);
        stuffer.Finish(out);
        EXPECT_EQ(std::string(out.data ? out.data : "", static_cast<size_t>(out.length)), c.sent)
            << c.chunks.front();
    }
}

TEST(DotStuffer, WhatItSendsReadsBackWhole)
{
    const std::string messages[] = {
        "Subject: x\r\n\r\n.\r\n..\r\n.x\r\n", "a\n.\nb\r\n.\r\n", "\r.\r\n.\r", ".", "", "a\r\n\r\n.\r\n\r\n",
    };
    for (const std::string& message : messages) {
        CDotStuffer stuffer(false);
        CStr sent;
        stuffer.Append(message, sent);
        stuffer.Finish(sent);
        const Reception got = Receive({std::string(sent.data, static_cast<size_t>(sent.length)) + "QUIT\r\n"});
        EXPECT_TRUE(got.ended) << message;
        EXPECT_EQ(got.leftover, "QUIT\r\n") << message;
        // Data that did not end a line is ended with CR LF (a last CR gets its LF).
        std::string expected = message;
        const bool endedLine = message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0;
        if (!endedLine && !message.empty())
            expected += message.back() == '\r' ? "\n" : "\r\n";
        EXPECT_EQ(got.data, expected) << message;
    }
}

TEST(DotStuffedCopy, CopiesWholeLinesUntilTheEnd)
{
    CDotStuffedReader reader;
    CMemStream output;
    CStr buffer;
    buffer.AppendSz("+OK 20 octets\r\nline\r\n..x\r\npar");
    EXPECT_EQ(reader.CopyLines(buffer, 15, &output), 1);
    EXPECT_EQ(std::string(output.buffer.data, static_cast<size_t>(output.buffer.length)), "line\r\n.x\r\n");
    EXPECT_EQ(std::string(buffer.data, static_cast<size_t>(buffer.length)), "par");
    buffer.AppendSz("t\r\n.\r\n+OK next\r\n");
    EXPECT_EQ(reader.CopyLines(buffer, 0, &output), 0);
    EXPECT_EQ(std::string(output.buffer.data, static_cast<size_t>(output.buffer.length)), "line\r\n.x\r\npart\r\n");
    EXPECT_EQ(buffer.length, 0);

    // Without a place to write the copy stops and says so.
    CDotStuffedReader other;
    buffer.Set(0, "");
    buffer.AppendSz("a\r\n");
    EXPECT_EQ(other.CopyLines(buffer, 0, nullptr), -2);
}

}  // namespace
