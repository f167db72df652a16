// Mail kept by other programs (a maildir tree, an mbox file) read folder by
// folder and message by message, so that a mailbox or an import takes it
// without knowing the format it was kept in.
#pragma once

#include <memory>
#include <string>
#include <utility>

class CEmail;

// Bits of a message's flags as a source folder hands it out.
enum : int {
    kMailSourceUnseen = 1,  // not seen yet: filed as recent, not as seen
};

// One folder of a mail source and the messages in it.
class CMailSourceFolder {
public:
    explicit CMailSourceFolder(std::string folderName) : name(std::move(folderName)) {}
    virtual ~CMailSourceFolder() = default;
    CMailSourceFolder(const CMailSourceFolder&) = delete;
    CMailSourceFolder& operator=(const CMailSourceFolder&) = delete;

    // The folder's name as a mailbox files it ("Inbox", "Sent Items",
    // "Work/Projects").
    const std::string& GetName() const { return name; }
    // The first (next) message, owned by the caller, with *flags set to the
    // message's kMailSource bits; null at the end of the folder.
    virtual std::unique_ptr<CEmail> FirstMessage(int* flags) = 0;
    virtual std::unique_ptr<CEmail> NextMessage(int* flags) = 0;

protected:
    std::string name;
};

// A whole source: its folders in turn.
class CMailSource {
public:
    CMailSource() = default;
    virtual ~CMailSource() = default;
    CMailSource(const CMailSource&) = delete;
    CMailSource& operator=(const CMailSource&) = delete;

    // The first (next) folder, owned by the caller; null at the end.
    virtual std::unique_ptr<CMailSourceFolder> FirstFolder() = 0;
    virtual std::unique_ptr<CMailSourceFolder> NextFolder() = 0;
};
