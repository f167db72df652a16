// The private folder of an import source ("archive/<kind>/"): each message
// it imports is written here whole, as a message file named
// "<source>_<name>.twml" and synced, before it moves into the Archiver's
// Input; a message that cannot move is removed again. Files left by a crash
// between the write and the move are whole messages, handed over when the
// source is set up again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CEmail;

class CImportStore {
public:
    // Makes the folder (mode 0700) when missing and removes the temporary
    // files of writes a crash cut short. false when the folder cannot be made.
    bool Open(const std::string& folder, const std::string& prefix);
    const std::string& Folder() const { return folder; }
    // The message files waiting in the folder.
    int32_t Count() const;
    // Their paths.
    std::vector<std::string> Files() const;
    // The path the message name is written to.
    std::string PathOf(const std::string& name) const;
    // Writes email's message file (header, raw message, envelope) whole
    // under name, synced: its path, or "" when it could not be written.
    std::string Write(CEmail& email, const std::string& name);
    void Remove(const std::string& path);

private:
    std::string folder;  // ends in '/'
    std::string prefix;
};
