// Reading the messages of an mbox file.
#include "archive/readers/mbox_source.h"

#include "foundation/files/mem_stream.h"
#include "foundation/time/date_parse.h"
#include "message/email.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Walks one mbox file and turns each message into an email object. FirstMessage opens the file and
// builds a splitter that reads through the descriptor, then hands over to NextMessage, which
// gathers one message's text, imports it and adds the From line's sender and date. The splitter
// keeps the place in the file between calls, so NextMessage gives null until FirstMessage has run.
CMboxSource::CMboxSource(std::string folderName, std::string filePath)
    : CMailSourceFolder(std::move(folderName)), path(std::move(filePath))
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
}

CMboxSource::~CMboxSource()
{
    CloseFile();
}

void CMboxSource::CloseFile()
{
    // The splitter goes first because its reader holds the descriptor's number, which means
    // nothing once closed.
    splitter.reset();
    if (fd >= 0)
        close(fd);
    fd = -1;
}

std::unique_ptr<CEmail> CMboxSource::FirstMessage(int* flags)
{
    CloseFile();
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int file = fd;
    splitter = std::make_unique<CMboxSplitter>(
        [file](char* into, size_t room) -> ssize_t {
            // A read interrupted by a signal is tried again, since the splitter takes a negative
            // result as the file's end.
            for (;;) {
                const ssize_t got = read(file, into, room);
                if (got >= 0 || errno != EINTR)
                    return got;
            }
        },
        CMboxSplitter::kFromAfterBlankLine);
    return NextMessage(flags);
}

std::unique_ptr<CEmail> CMboxSource::NextMessage(int* flags)
{
    if (flags)
        *flags = 0;
    if (!splitter)
        return nullptr;
    std::string fromLine;
    std::string sender;
    std::string dateText;
    while (splitter->NextMessage(fromLine)) {
        auto text = std::make_unique<CMemStream>();
        bool tooLarge = false;
        while (splitter->ReadText(text->buffer, CMboxSplitter::kReadPiece))
            if (text->buffer.length > kMaxMessageSize) {
                // Emptying the buffer while reading on bounds the memory and still reaches the
                // message's end; the flag remembers the excess when later pieces refill the
                // buffer.
                tooLarge = true;
                text->buffer.length = 0;
            }
        if (text->buffer.length == 0 || tooLarge)
            continue;
        SplitMboxFromLine(fromLine, sender, dateText);
        const int64_t date = dateText.empty() ? 0 : ParseDateString(dateText.c_str());
        // Taken before text is moved into stream, after which it is null.
        const int64_t size = text->buffer.length;
        auto email = std::make_unique<CEmail>();
        std::unique_ptr<CStream> stream = std::move(text);
        if (email->ImportRaw(date, size, stream) != 1)
            continue;
        if (!sender.empty())
            email->SetSender(sender.c_str());
        if (date > 0)
            email->envelope.SetReceivedTime(date);
        return email;
    }
    CloseFile();
    return nullptr;
}
