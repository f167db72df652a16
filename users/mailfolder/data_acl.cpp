/*
 * Keeps a folder's access-control list as text lines, each an identifier, a space and the right
 * letters. Lookups and edits load the file on first need and then work on the lines in memory.
 * Edits set the changed flag, and Save writes the sorted list back only when that flag is set.
 * Identifiers match without regard to case, right letters with regard to it.
 */
#include "users/mailfolder/data_acl.h"

#include "foundation/files/atomic_file.h"
#include "users/mailfolder/mailfolder_result.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <strings.h>

namespace {

// The space must follow directly after the identifier, so "ann" matches "Ann lr" but not "anna
// lr". The size test comes first and keeps the index inside the line.
bool LineIsFor(const std::string& line, const std::string& identifier)
{
    return line.size() > identifier.size() && line[identifier.size()] == ' ' &&
           strncasecmp(line.data(), identifier.data(), identifier.size()) == 0;
}

}  // namespace

// The file name is appended without a separator, so folderPath must already end in one.
CDataACL::CDataACL(const std::string& folderPath) : path(folderPath + "acl.dat") {}

void CDataACL::Load()
{
    if (loaded)
        return;
    // Set before the file is opened, so a missing file is not tried again; lines then stays
    // without a value, which the other methods check for.
    loaded = true;
    changed = false;
    std::ifstream file(path, std::ios::binary);
    if (file)
        LoadText(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
}

void CDataACL::LoadText(const std::string& text)
{
    loaded = true;
    changed = false;
    lines.emplace();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines->push_back(text.substr(start, end - start));
        // Skips the two-character line end. After a last line without one, start passes the end of
        // the text and the loop stops.
        start = end + 2;
    }
}

bool CDataACL::Save()
{
    if (!changed || !lines)
        return true;
    // Sorting moves the lines in memory too, so an index from FindEntry does not hold across a
    // Save.
    std::stable_sort(lines->begin(), lines->end(),
                     [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    std::string text;
    for (size_t i = 0; i < lines->size(); ++i) {
        if (i)
            text += "\r\n";
        text += (*lines)[i];
    }
    // On failure the changed flag stays set, and the next Save tries again.
    if (!WriteFileAtomic(path, text, 0600, kAtomicSyncData, "acl.dat.new"))
        return false;
    changed = false;
    return true;
}

int32_t CDataACL::FindEntry(const std::string& identifier, std::string* rights)
{
    Load();
    if (rights)
        rights->clear();
    if (identifier.empty() || !lines)
        return kFolderNoEntry;
    for (size_t i = 0; i < lines->size(); ++i) {
        const std::string& line = (*lines)[i];
        if (LineIsFor(line, identifier)) {
            if (rights)
                *rights = line.substr(identifier.size() + 1);
            return static_cast<int32_t>(i);
        }
    }
    return kFolderNoEntry;
}

int CDataACL::HasRight(const std::string& identifier, char letter)
{
    std::string rights;
    return FindEntry(identifier, &rights) >= 0 && rights.find(letter) != std::string::npos ? 1 : 0;
}

int32_t CDataACL::SetRights(const std::string& identifier, const std::string& rights)
{
    if (rights.empty())
        return kFolderNoEntry;
    Load();
    if (!lines)
        lines.emplace();
    std::string current;
    int32_t index = FindEntry(identifier, &current);
    if (index < 0) {
        // There is nothing to take away from an identifier without an entry, so none is created.
        if (rights[0] == '-')
            return kFolderNoEntry;
        std::string granted = rights[0] == '+' ? rights.substr(1) : rights;
        NormalizeRights(granted);
        lines->push_back(identifier + " " + granted);
        changed = true;
        return 0;
    }
    std::string& line = (*lines)[static_cast<size_t>(index)];
    // Keeps the identifier as first stored: "Bob lr" given "+s" for "BOB" becomes "Bob lrs".
    std::string kept = line.substr(0, identifier.size());
    if (rights[0] == '+') {
        AddRightLetters(current, rights.substr(1));
        NormalizeRights(current);
    } else if (rights[0] == '-') {
        // The result is not normalized: after "-d" on "lrdet" the remaining "et" would bring the d
        // straight back.
        for (char letter : rights.substr(1))
            current.erase(std::remove(current.begin(), current.end(), letter), current.end());
    } else {
        current = rights;
        NormalizeRights(current);
    }
    line = kept + " " + current;
    changed = true;
    return 0;
}

int32_t CDataACL::RemoveEntry(const std::string& identifier)
{
    int32_t index = FindEntry(identifier, nullptr);
    if (index < 0)
        return kFolderNoEntry;
    lines->erase(lines->begin() + index);
    changed = true;
    return 0;
}

// Adds the line as given, without normalizing or looking for duplicates; for a repeated identifier
// FindEntry returns the first line.
void CDataACL::AppendLine(const std::string& line)
{
    Load();
    if (!lines)
        lines.emplace();
    lines->push_back(line);
    changed = true;
}

// Merges rather than replaces: lines already present stay, and only an exact match, case included,
// counts as present.
void CDataACL::SetEntries(const std::vector<std::string>& given)
{
    Load();
    if (!lines)
        lines.emplace();
    for (const std::string& line : given) {
        if (std::find(lines->begin(), lines->end(), line) == lines->end()) {
            lines->push_back(line);
            changed = true;
        }
    }
}

bool CDataACL::HasAllRights(const std::string& rights, const std::string& letters)
{
    return std::all_of(letters.begin(), letters.end(),
                       [&rights](char letter) { return rights.find(letter) != std::string::npos; });
}

void CDataACL::AddRightLetters(std::string& rights, const std::string& letters)
{
    for (char letter : letters)
        if (rights.find(letter) == std::string::npos)
            rights += letter;
}

// The tests run in order on the growing string: "lrd" becomes "lrdet", while "lre" becomes "lred"
// without a t, because the test for d has already passed.
void CDataACL::NormalizeRights(std::string& rights)
{
    auto has = [&rights](char letter) { return rights.find(letter) != std::string::npos; };
    if (has('d'))
        AddRightLetters(rights, "et");
    if (has('c'))
        AddRightLetters(rights, "kx");
    if (has('e') || has('t'))
        AddRightLetters(rights, "d");
    if (has('k') || has('x'))
        AddRightLetters(rights, "c");
}
