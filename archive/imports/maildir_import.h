// Maildir trees ("MailDirImport"): a folder holding "cur" or "new" is a
// mailbox (its Maildir++ folders are its folders); the files of "cur", and
// of "new" when archiver:maildirnew is on, are its messages, whose envelope
// the header's Return-Path: and Delivered-To: lines give.
//
// A mail program moves a message from "new" to "cur" (and renames it as its
// flags change) keeping its unique name and its modification time, so a
// time line cannot tell which files were taken. The import remembers, per
// folder name, the unique names it has taken of the files still in the
// folder's "cur" and "new", and takes every file whose name it does not
// remember, whatever its time: a message is taken once wherever it moves.
// A state written before names were kept is read by its time line once
// (the files it passes over count as taken), and keeps names from then on.
#pragma once

#include "archive/imports/folder_import.h"

#include <map>
#include <set>
#include <string>

class CMailDirImport : public CFolderImport {
public:
    explicit CMailDirImport(std::unique_ptr<CImportHost> host, ClockSource clock = SystemSeconds);

protected:
    int32_t FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                            std::vector<std::string>& found) override;
    // For the mailbox itself (folder ""): the walk of CFolderImport, then
    // the names of every folder walked are written into state, forgetting
    // those whose files are no longer in its "cur" or "new".
    int32_t ImportFolder(Walk& walk, const std::string& folder, int64_t from, CStatFile& state) override;
    // The message files of folder (metadata files left out) that hold bytes,
    // were modified before walk.to (when set) and whose unique names the
    // folder's memory lacks; with a state that keeps no names for the folder
    // yet, those modified before its time line count as taken instead.
    void ListDueFiles(Walk& walk, const std::string& folder, const std::string& name,
                      const std::vector<BeneathEntry>& children, int64_t since, CStatFile& state,
                      std::vector<std::pair<std::string, BeneathEntry>>& due) override;
    // Imports the file whole; its unique name is remembered once it reached
    // Input (or a restriction refused it).
    int32_t ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state) override;
    int IsMessageFolder(const std::string& folder) override;
    std::string FolderName(const std::string& folder) override;

private:
    // What the walk of one mailbox knows of one folder name.
    struct NameMemory {
        bool kept = false;               // the state held names for it when the walk began
        int64_t since = 0;               // its time line when the walk began
        std::set<std::string> taken;     // unique names taken, before or in this walk
        std::set<std::string> present;   // unique names of the files listed in this walk
        std::set<std::string> parents;   // the folders (beneath the mailbox) holding its "cur" and "new"
    };

    // The memory of folder name, read from state at its first use in a walk.
    NameMemory& MemoryOf(const std::string& name, const CStatFile& state);
    // Adds the unique names of the message files in the "new" and "cur"
    // folders of each parent to memory.present.
    static void ListPresent(const Walk& walk, NameMemory& memory);

    std::map<std::string, NameMemory> memories;  // folder name -> memory, for the mailbox being walked
    std::string current;                         // the folder name whose files ImportFile is given
};
