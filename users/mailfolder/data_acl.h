// A mail folder's access-control list, the file "acl.dat" in the folder:
// one line per identifier, "<identifier> <rights letters>", lines joined by
// CR LF (none after the last), written sorted without regard to case.
// Identifiers compare without regard to case; rights letters are those of
// IMAP ACLs, the older "c" and "d" kept in step with "k", "x" and "e", "t".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CDataACL {
public:
    // The list of the folder at folderPath (ending with '/'); nothing is read yet.
    explicit CDataACL(const std::string& folderPath);
    virtual ~CDataACL() = default;

    // Reads the file once; a missing file leaves the list absent.
    void Load();
    // Takes the lines of a file's text (split at CR LF, empty lines
    // dropped) as the loaded list; clears the changed flag.
    void LoadText(const std::string& text);
    // Writes the file when changed and present. The changed flag is cleared
    // only when the file was written, so a failed write is tried again by
    // the next save. true when nothing needed writing or the write succeeded.
    bool Save();
    // Index of the identifier's line and its rights text, or kFolderNoEntry (rights
    // empty) when there is none or the identifier is empty.
    int32_t FindEntry(const std::string& identifier, std::string* rights);
    // 1 when the identifier's rights hold the letter (case-sensitive), else 0.
    int HasRight(const std::string& identifier, char letter);
    // "+letters" adds, "-letters" removes (every occurrence, no
    // normalisation), anything else replaces; see the definition. kFolderOk, or kFolderNoEntry
    // for empty rights and for removing from an identifier without a line.
    int32_t SetRights(const std::string& identifier, const std::string& rights);
    // Deletes the identifier's line: kFolderOk, or kFolderNoEntry when there is none.
    int32_t RemoveEntry(const std::string& identifier);
    void AppendLine(const std::string& line);
    // Appends each line not yet present (exact comparison).
    void SetEntries(const std::vector<std::string>& lines);
    void MarkChanged() { changed = true; }
    bool IsChanged() const { return changed; }
    const std::optional<std::vector<std::string>>& Lines() const { return lines; }
    const std::string& Path() const { return path; }

    static bool HasAllRights(const std::string& rights, const std::string& letters);
    // Appends each letter of letters that rights lacks, in letters' order.
    static void AddRightLetters(std::string& rights, const std::string& letters);
    // "d" brings "e" and "t"; "c" brings "k" and "x"; "e" or "t" brings "d";
    // "k" or "x" brings "c"; applied once in that order.
    static void NormalizeRights(std::string& rights);

private:
    std::string path;
    std::optional<std::vector<std::string>> lines;
    bool loaded = false;
    bool changed = false;
};
