// One shared web folder: a URI prefix of the web server mapped onto a local
// directory, with its quota, flags and owner, the cached size of its files,
// and the definition file (one small XML element) it is kept in.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class CStr;
class CXMLElement;

class CWebFolder {
public:
    std::string uid;             // the definition's identifier, also its file's base name
    std::string definitionPath;  // the definition file
    std::string name;            // display name
    std::string uri;             // served under this URI prefix ("/shared"); no trailing '/'
    std::string owner;           // "Administrator", or the user of a user folder
    int32_t quota = 0;           // KB; 0: no limit
    bool enable = true;          // a disabled folder is invisible to requests
    bool login = true;           // anonymous requests are refused
    bool browse = true;          // listed by a PROPFIND above the folders
    bool submit = false;         // stored, saved and reported only
    bool notify = false;         // stored, saved and reported only
    std::vector<std::string> aliases;   // with submit
    std::vector<std::string> notifyTo;  // with notify
    bool changed = false;        // the definition must be written

    // Sets uri from text, made to begin with '/' and without one trailing '/'.
    void SetURI(std::string_view text);

    // The directory whose contents are served.
    const std::string& LocalPath() const { return localPath; }
    // Sets the directory ('\' taken as '/') and forgets the cached size.
    void SetLocalPath(const std::string& path);

    // Total size of the files below the directory in KB, with their count
    // and the times below, computed on first use and kept until the path
    // changes; uploads and deletions adjust it through AddSizeKB.
    int32_t GetSizeKB();
    // Adds delta (negative to remove) to a computed size; nothing while the
    // size is not computed yet.
    void AddSizeKB(int32_t delta);
    int32_t FileCount() const { return count; }
    int64_t CreatedUtc() const { return createdUtc; }
    int64_t ModifiedUtc() const { return modifiedUtc; }

    // Appends the definition: the element "webfolder" with its attributes
    // (uid, login, enable, browse, uri, name, owner, modutc, createutc,
    // count, size, quota, quotapc, submit, notify), then the elements path,
    // alias and notifyto (the last two only when their lists hold
    // anything). The size is computed first when it is not known.
    void WriteDefinition(CStr& out);
    // Reads a definition's root element as WriteDefinition writes it
    // (count, size and quotapc are not read); uri is made to begin with '/'
    // and loses one trailing '/'.
    void ReadDefinition(CXMLElement& root);
    // Writes the definition file (replaced whole, never left half-written)
    // and clears changed; false when it could not be written.
    bool SaveDefinition();

private:
    std::string localPath;
    int32_t sizeKB = -1;  // -1: not computed
    int32_t count = -1;
    int64_t createdUtc = -1;
    int64_t modifiedUtc = -1;
};
