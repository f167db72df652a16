/*
 * Keeps a table of address replacements in a text file, one "key->value" to a line, and applies it
 * to the header of a message. Load fills entries, which keeps the order of the file, and byKey,
 * which maps each lowered key to its index in entries; Add extends both together. Apply walks
 * entries in order, and Save writes them back in that order. Entries are never removed singly, so
 * the indexes stay valid until the next Load clears both.
 */
#include "archive/exchange/pst_address_map.h"

#include "foundation/files/atomic_file.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "message/email_address.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Every occurrence of key (without case) in text replaced by value; the
// number made, which Apply reports (ReplaceAllNoCase gives no count).
int ReplaceCountingNoCase(std::string& text, std::string_view key, std::string_view value)
{
    // Positions found in the lowered copy are used on text itself, which works only because
    // lowering ASCII letters leaves the length as it is.
    const std::string loweredText = AsciiLowerCopy(text);
    const std::string loweredKey = AsciiLowerCopy(key);
    std::string result;
    int count = 0;
    size_t from = 0;
    // key must not be empty, or from would never advance; Load and Add both keep empty keys out.
    // The search goes on after the match in the old text, so a value that contains its own key is
    // not replaced again.
    for (size_t at; (at = loweredText.find(loweredKey, from)) != std::string::npos; from = at + key.size()) {
        result.append(text, from, at - from).append(value);
        ++count;
    }
    if (count > 0)
        text = result.append(text, from, std::string::npos);
    return count;
}

}  // namespace

CPstAddressMap::CPstAddressMap(std::string file) : path(std::move(file)) {}

int CPstAddressMap::Load()
{
    entries.clear();
    byKey.clear();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // A file that cannot be opened gives no lines, so the table stays empty and the result is
    // still 1.
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t arrow = line.find("->");
        // An arrow at the very start would mean an empty key, so the line is skipped like one
        // without an arrow.
        if (arrow == std::string::npos || arrow == 0)
            continue;
        std::string key = line.substr(0, arrow);
        std::string value = line.substr(arrow + 2);
        if (!value.empty() && value == key)
            continue;
        auto found = byKey.find(AsciiLowerCopy(key));
        if (found == byKey.end()) {
            byKey.emplace(AsciiLowerCopy(key), entries.size());
            entries.emplace_back(std::move(key), std::move(value));
            continue;
        }
        // For a repeated key the first value stays if it is a valid address; otherwise the later
        // one takes its place, at the position of the first.
        std::string& kept = entries[found->second].second;
        if (!IsValidAddressText(kept, false) && !AsciiEqualNoCase(kept, value))
            kept = std::move(value);
    }
    return 1;
}

int CPstAddressMap::Apply(std::string& message) const
{
    if (entries.empty())
        return 0;
    // Without a header end the whole message is treated as header.
    const char* end = FindHeaderEnd(message.data(), static_cast<int32_t>(message.size()));
    size_t headerLength = end ? static_cast<size_t>(end - message.data()) : message.size();
    std::string header = message.substr(0, headerLength);
    int count = 0;
    // Each entry works on what the ones before it left: with a->b before b->c, an "a" ends as "c"
    // and counts twice.
    for (const auto& [key, value] : entries)
        count += ReplaceCountingNoCase(header, key, value);
    if (count > 0)
        message.replace(0, headerLength, header);
    return count;
}

int CPstAddressMap::Contains(std::string_view key) const
{
    auto found = byKey.find(AsciiLowerCopy(key));
    // A key with an empty value is reported as absent, although Add still refuses it because byKey
    // holds it.
    return found != byKey.end() && !entries[found->second].second.empty() ? 1 : 0;
}

void CPstAddressMap::Add(std::string_view key, std::string_view value)
{
    if (key.empty() || byKey.count(AsciiLowerCopy(key)))
        return;
    // The index is taken before the entry is appended, so it is the place the entry is about to
    // get.
    byKey.emplace(AsciiLowerCopy(key), entries.size());
    entries.emplace_back(std::string(key), std::string(value));
}

int CPstAddressMap::Save() const
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::string text;
    for (const auto& [key, value] : entries)
        text += key + "->" + value + "\n";
    CAtomicFile file;
    // Each step runs only if the one before succeeded, so a failed write is never committed. Mode
    // 0600 lets only the owner read or write the file.
    return file.Begin(path, 0600) && file.Write(text) && file.Commit() ? 1 : 0;
}
