/*
 * Gathers values from the mail stored in a folder and appends to a list file those it does not
 * hold yet. CollectIntoList does the walk, the duplicate check and the writing, while each public
 * function hands it a callback that pulls the values out of one message. The list is read into a
 * set first and the set grows with each value written, so a value is appended once however many
 * messages carry it.
 */
#include "spam/network/spam_folder_tools.h"

#include "foundation/containers/hash_table.h"
#include "foundation/text/domain_names.h"
#include "message/email.h"
#include "message/mime_part.h"
#include "net/domain_list.h"
#include "spam/checks/message_links.h"
#include "spam/spam_result.h"
#include "storage/document_file_store.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The store name the tools open folders under.
constexpr const char kFolderToolStoreName[] = "Extract IPs";

// The folder and its immediate subfolders, the folder first.
std::vector<std::string> FolderAndSubfolders(const char* folder)
{
    std::vector<std::string> folders = {folder};
    std::error_code error;
    // With an error code given, a folder that cannot be opened yields no entries instead of
    // throwing, and the result is then the folder alone.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_directory(error))
            folders.push_back(entry.path().string());
    }
    return folders;
}

// The list file's lines (CR LF or LF separated) as a set.
std::unordered_set<std::string> ReadToolList(const char* listFile)
{
    std::unordered_set<std::string> list;
    std::ifstream in(listFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The stream is binary, so getline leaves the CR in place; kept, it would make a listed
        // value look new and be appended again.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            list.insert(line);
    }
    return list;
}

// Walks the stored e-mails of the folders, appending each value values()
// gives for one that the list lacks; kSpamFailed when the list cannot be
// appended to.
int32_t CollectIntoList(const char* folder, const char* listFile,
                        const std::function<void(CEmail&, std::vector<std::string>&)>& values)
{
    if (!folder || !listFile)
        return kSpamFailed;
    // Read before the file is opened for appending. A missing file gives an empty set, and fopen
    // then creates it.
    std::unordered_set<std::string> list = ReadToolList(listFile);
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(listFile, "ab"), std::fclose);
    if (!out)
        return kSpamFailed;
    int32_t added = 0;
    std::vector<std::string> found;
    for (const std::string& each : FolderAndSubfolders(folder)) {
        CDocumentFileStore store(kFolderToolStoreName, each.c_str(), false);
        store.handleBadFiles = false;
        for (std::unique_ptr<CStoredDocument> document = store.GetFirst(1); document; document = store.GetNext(1)) {
            auto* email = dynamic_cast<CEmail*>(document.get());
            if (!email)
                continue;
            // One vector serves all messages and the callbacks only add to it, so the previous
            // message's values have to go first.
            found.clear();
            values(*email, found);
            for (const std::string& value : found) {
                // The insert looks up and records in one step: second is false for a value that
                // was in the file or was already written in this run.
                if (value.empty() || !list.insert(value).second)
                    continue;
                std::fprintf(out.get(), "%s\n", value.c_str());
                ++added;
            }
        }
        // Values found so far are handed to the system after each folder, so they do not depend on
        // the rest of the walk.
        std::fflush(out.get());
    }
    return added;
}

// The sender IP of an "X-Originating-IP:" value.
std::string OriginatingIP(const char* value)
{
    while (*value == ' ' || *value == '\t')
        ++value;
    std::string ip(value, std::strcspn(value, "\\/ ]\r\n\t"));
    const size_t first = ip.find_first_not_of("[] ");
    const size_t last = ip.find_last_not_of("[] ");
    // A value of nothing but brackets and blanks gives an empty string, which CollectIntoList
    // skips.
    return first == std::string::npos ? std::string() : ip.substr(first, last - first + 1);
}

}  // namespace

int32_t ExtractOriginatingIPs(const char* folder, const char* listFile)
{
    return CollectIntoList(folder, listFile, [](CEmail& email, std::vector<std::string>& values) {
        if (const char* value = email.GetHeaderValue(17, "X-Originating-IP:"))
            values.push_back(OriginatingIP(value));
    });
}

int32_t ExtractURLDomains(const char* folder, const char* listFile)
{
    const CDomainList wellKnown;
    // The suffix table and the well-known list are filled once and shared by all messages.
    // Capturing them by reference works because CollectIntoList calls the callback only while it
    // runs.
    CHashTable suffixes(1024);
    FillSecondLevelDomains(suffixes);
    return CollectIntoList(folder, listFile, [&](CEmail& email, std::vector<std::string>& values) {
        std::vector<std::string> hosts;
        CollectMessageLinks(email, nullptr, &hosts);
        char domain[256];
        for (const std::string& host : hosts) {
            // Several hosts can share one registrable domain; the repeats pushed here are removed
            // by the set in CollectIntoList.
            if (GetRegistrableDomain(suffixes, static_cast<int>(host.size()), host.c_str(), sizeof domain, domain) ==
                    kDomainFound &&
                !wellKnown.Contains(static_cast<int>(std::strlen(domain)), domain))
                values.push_back(domain);
        }
    });
}
