// An import host for the import tests: Input is a folder of the test, the
// store is ready unless told otherwise, the restriction tests refuse what
// the test names, and the log keeps its lines.
#pragma once

#include "archive/imports/import_host.h"
#include "message/email.h"
#include "tests/support/temp_folder.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

class FakeImportHost : public CImportHost {
public:
    explicit FakeImportHost(std::string working) : working(std::move(working))
    {
        std::filesystem::create_directories(InputFolder());
    }

    std::string InputFolder() const { return working + "archive/input/"; }
    // The message files in Input.
    std::vector<std::string> InputFiles() const
    {
        std::vector<std::string> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(InputFolder(), error))
            files.push_back(entry.path().string());
        return files;
    }
    // The Message-IDs of the messages in Input (the part before '@'), each
    // as often as it is there.
    std::multiset<std::string> InputIds() const
    {
        std::multiset<std::string> ids;
        static const std::regex id("Message-ID: <([^@>]+)@");
        for (const std::string& file : InputFiles()) {
            const std::string text = TempFolder::ReadPath(file);
            std::smatch match;
            if (std::regex_search(text, match, id))
                ids.insert(match[1]);
        }
        return ids;
    }
    void ClearInput() const
    {
        for (const std::string& file : InputFiles())
            std::filesystem::remove(file);
    }
    bool Logged(const std::string& text)
    {
        std::lock_guard held(lock);
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Every line logged, one a line, to show beside a failure.
    std::string LoggedText()
    {
        std::lock_guard held(lock);
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    int QueueInputForIndex(CThread*) override
    {
        ++handOvers;
        return 0;
    }
    int IsArchiveStoreReady() override { return ready.load(); }
    int CheckMailbox(const char* mailbox) override { return refusedMailboxes.count(mailbox) ? 0 : 1; }
    int CheckFolder(const char* folder) override { return refusedFolders.count(folder) ? 0 : 1; }
    int CheckMessage(CEmail& email) override
    {
        const char* subject = email.subjectField.Get();
        return subject && std::string(subject).find("refuse me") != std::string::npos ? 0 : 1;
    }
    int AddFileToInput(const char* path) override
    {
        if (failInput.load() > 0) {
            --failInput;
            return 0;
        }
        std::error_code error;
        std::filesystem::rename(path, InputFolder() + std::filesystem::path(path).filename().string(), error);
        return error ? 0 : 1;
    }
    int64_t StoreFileLimit() override { return storeLimit.load(); }
    std::string WorkingFolder() override { return working; }
    void LogText(int, int, const std::string& text) override
    {
        std::lock_guard held(lock);
        lines.push_back(text);
    }

    std::atomic<int> ready{1};
    std::atomic<int> failInput{0};  // so many coming moves into Input fail
    std::atomic<int> handOvers{0};
    std::atomic<int64_t> storeLimit{0};  // the store's maxfile as the host knows it
    std::set<std::string> refusedMailboxes;
    std::set<std::string> refusedFolders;

private:
    std::string working;
    std::mutex lock;
    std::vector<std::string> lines;
};

// A host that an import source owns and that passes every call on to a
// FakeImportHost the test keeps.
class SharedImportHost : public CImportHost {
public:
    explicit SharedImportHost(FakeImportHost& shared) : shared(shared) {}
    int QueueInputForIndex(CThread* thread) override { return shared.QueueInputForIndex(thread); }
    int IsArchiveStoreReady() override { return shared.IsArchiveStoreReady(); }
    int CheckMailbox(const char* mailbox) override { return shared.CheckMailbox(mailbox); }
    int CheckFolder(const char* folder) override { return shared.CheckFolder(folder); }
    int CheckMessage(CEmail& email) override { return shared.CheckMessage(email); }
    int AddFileToInput(const char* path) override { return shared.AddFileToInput(path); }
    int64_t StoreFileLimit() override { return shared.StoreFileLimit(); }
    std::string WorkingFolder() override { return shared.WorkingFolder(); }
    void LogText(int type, int level, const std::string& text) override { shared.LogText(type, level, text); }

private:
    FakeImportHost& shared;
};
