// The name of the message a taker of messages (the e-mail processor) has in
// hand, kept in a small file beside its work store's folder, so that the
// start after an unclean end knows which message was being worked on.
#pragma once

#include "foundation/files/file_handle.h"

#include <string>

// The file beside a store's folder with the given ending: "emailprocess/"
// and ".inhand" give "emailprocess.inhand".
std::string FileBesideFolder(const std::string& folder, const char* ending);

class CInHandNote {
public:
    // The ending of the note's file beside the work store's folder.
    static constexpr char kEnding[] = ".inhand";

    // Notes name as in hand in the file beside folder, written before the
    // message is taken. Not synced: the note guards against the program's
    // own end, after which the written data stays; a power cut that loses
    // it only has the message processed again. False when it could not be
    // written.
    bool Note(const std::string& folder, const char* name);
    // Notes that no message is in hand (writes only when one was noted).
    void Clear();

    // The name noted beside folder, emptying the note: a message is noted
    // in hand at one unclean end only. Empty when none was noted.
    static std::string TakeNoted(const std::string& folder);

private:
    CFileDesc file;
    std::string path;     // the open note's file
    bool noted = false;   // the file names a message
};
