// One mbox file as a source folder: its messages in turn, each with the
// envelope sender and the date of its From line.
#pragma once

#include "archive/readers/mbox_splitter.h"
#include "message/mail_source.h"

#include <cstdint>
#include <memory>
#include <string>

class CMboxSource : public CMailSourceFolder {
public:
    // Messages longer than this are passed over.
    static constexpr int32_t kMaxMessageSize = 1 << 30;

    // The file at path ('\' read as '/'), filed under folderName.
    CMboxSource(std::string folderName, std::string path);
    ~CMboxSource() override;

    // Opens the file afresh: null when it cannot be opened for reading;
    // else its first message (NextMessage).
    std::unique_ptr<CEmail> FirstMessage(int* flags) override;
    // The next message, read as a plain message with the From line's
    // sender as envelope sender and its date (0 when it has none that
    // reads) as received time; *flags 0. Empty messages and ones above
    // kMaxMessageSize are passed over.
    // Null at the end of the file.
    std::unique_ptr<CEmail> NextMessage(int* flags) override;

private:
    void CloseFile();

    std::string path;
    int fd = -1;
    std::unique_ptr<CMboxSplitter> splitter;
};
