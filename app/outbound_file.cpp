// The outbound-recipient file's "clean" command.
#include "app/outbound_file.h"

#include "core/crypto/encrypted_file.h"
#include "core/logs/message_box.h"
#include "core/crypto/xor_cipher.h"
#include "foundation/files/file_ops.h"
#include "foundation/rules/wildmatch.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

// Prunes recipients from a scrambled list of addresses. OutboundCommand takes a backup, decodes
// the file into plain text, passes that text to DropOutboundItems and writes the surviving items
// back through the same encrypted file object. DropOutboundItems isolates the address of an item
// and lets MatchesAnyPattern decide whether the item goes.
const char kOutboundError[] = "Outbound processing error";

// Empty entries in the list are skipped, so "a,,b" tries two patterns and an empty list matches
// nothing.
bool MatchesAnyPattern(const std::string& address, const char* patterns)
{
    std::stringstream list(patterns);
    std::string pattern;
    while (std::getline(list, pattern, ','))
        if (!pattern.empty() && WildMatch(pattern.c_str(), address.c_str(), 0))
            return true;
    return false;
}

}  // namespace

std::string DropOutboundItems(const std::string& text, const char* patterns)
{
    std::string kept;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ';')) {
        std::string address = item.substr(0, item.find(':'));
        if (address.empty() || MatchesAnyPattern(address, patterns ? patterns : ""))
            continue;
        // The separator goes in front of an item once something is kept: "a:1;b:2;c:3" with
        // pattern "b" gives "a:1;c:3".
        if (!kept.empty())
            kept += ';';
        kept += item;
    }
    return kept;
}

int OutboundCommand(const char* path, const char* command, const char* patterns)
{
    std::string backup = std::string(path) + ".bak";
    // The outcome is only remembered here and judged after the read and the command checks, so a
    // missing file is reported as missing data and not as a failed backup.
    const bool backedUp = CopyFileWithOptions(path, backup.c_str(), 0, 1, 1, 0);
    CEncryptedFile file(path, new CXorCipher);
    std::unique_ptr<CStr> text(file.Read());
    if (!text) {
        std::string title = std::string("No data file found '") + path + "'";
        ShowMessageBox(nullptr, kBoxError, nullptr, kOutboundError, title.c_str());
        return -1;
    }
    if (!command) {
        ShowMessageBox(nullptr, kBoxError, nullptr, kOutboundError, "No command specified");
        return -1;
    }
    if (strcmp(command, "clean") != 0 || !patterns) {
        fprintf(stderr, "Usage: -outbound clean <pattern>[,<pattern>...]\n");
        return -1;
    }
    // Without its copy the file is never rewritten: the items dropped
    // would be lost for good.
    if (!backedUp) {
        std::string title = std::string("No backup made as '") + backup + "'";
        ShowMessageBox(nullptr, kBoxError, nullptr, kOutboundError, title.c_str());
        return -1;
    }
    CStr cleaned;
    cleaned.AppendSz(DropOutboundItems(std::string(text->data ? text->data : "", text->length), patterns).c_str());
    return file.Write(&cleaned, "wb") > 0 ? 0 : -1;
}
