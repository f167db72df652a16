// The import of mail that other mail servers keep in folders on disk
// (MDaemon, IMail, hMail, maildir trees): each kind is given root folders
// by configuration, finds the mailboxes below them and walks each mailbox's
// folders. Every path is opened beneath its root without following a link,
// so the walk never leaves the configured roots; "\" in a configured root
// is read as "/".
//
// A folder's state line becomes the time its walk began once every message
// of it is in Input; a folder cut short by a stop gets 0 (the whole folder
// again next time), and one where a message could not be handed over, or
// the private folder was full, keeps its old line, so that the next pass
// takes those messages again.
#pragma once

#include "archive/imports/archive_import.h"
#include "archive/readers/maildir_envelope.h"
#include "platform/confined_folder.h"
#include "platform/confined_listing.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CFolderImport : public CArchiveImport {
public:
    // Where a mailbox lies: its root and its path beneath the root ("" for
    // the root itself, no trailing '/').
    struct Place {
        std::string root;
        std::string relative;
    };
    // What one folder walk works in.
    struct Walk {
        const CConfinedFolder& root;
        std::string mailbox;    // the mailbox's name (its path)
        std::string base;       // the mailbox's path beneath the root
        int64_t to = 0;
        int32_t counter = 0;      // messages prepared in this mailbox
        bool incomplete = false;  // a message was not handed over
        bool full = false;        // the private folder was full: the walk ends
    };

    CFolderImport(std::unique_ptr<CImportHost> host, const char* name, const char* kind, ClockSource clock = SystemSeconds);

    // The root folders of setUp and its flags (SetFolders).
    int32_t SetUp(const ArchiveSourceSetUp& setUp) override;
    // Takes the root folders ('\' read as '/', a trailing '/' dropped),
    // then Setup(kind, kind, flags).
    int32_t SetFolders(const std::vector<std::string>& roots, int32_t flags);
    const std::string& Kind() const { return kind; }

    // The name of the mailbox at relative beneath root: "root/relative".
    static std::string MailboxName(const std::string& root, const std::string& relative);

protected:
    // kImportOk when no root was given; kImportEmptyList for an empty list;
    // else FindMailboxesIn on each readable root (an unreadable one is
    // logged), the result of the last readable one.
    int32_t FindMailboxes() override;
    // kImportNoName, kImportUnreadable, or ImportFolder's result on the
    // mailbox's folder; completed becomes the time the import began when
    // it returned kImportDone with every message handed over, else 0.
    int32_t ImportMailbox(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state) override;

    // The mailboxes below relative (beneath root) into found, as paths
    // beneath the root. kImportOk when any was found, else kImportNoMailboxes.
    virtual int32_t FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                                    std::vector<std::string>& found) = 0;
    // Imports one folder (folder: its path beneath the mailbox, "" for the
    // mailbox itself) and its subfolders; kImportDone when the folder was
    // walked to its end.
    virtual int32_t ImportFolder(Walk& walk, const std::string& folder, int64_t from, CStatFile& state);
    // The message files of folder (children: its entries) to import, as
    // paths beneath the root with their entries; the folder's own files here.
    virtual void ListMessageFiles(Walk& walk, const std::string& folder, const std::vector<BeneathEntry>& children,
                                  std::vector<std::pair<std::string, BeneathEntry>>& files);
    // The files of ListMessageFiles that this walk of folder (name: its
    // folder name) takes into due: here those that hold bytes, were
    // modified before walk.to (when set) and not before since (when set).
    virtual void ListDueFiles(Walk& walk, const std::string& folder, const std::string& name,
                              const std::vector<BeneathEntry>& children, int64_t since, CStatFile& state,
                              std::vector<std::pair<std::string, BeneathEntry>>& due);
    // Imports one message file (its path beneath the root): kImportStoreFull
    // ends the folder's walk; any other result (kImportOk, or a result of
    // ImportWholeFile) goes on with the next file.
    virtual int32_t ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state) = 0;
    // Whether the messages of folder are imported (1 here).
    virtual int IsMessageFolder(const std::string& folder) { return 1; }
    // The name of folder for state lines and folder rules (unchanged here).
    virtual std::string FolderName(const std::string& folder) { return folder; }

    // Calls visit with relative and its entries, then the same for every
    // folder below it, at most kMaxDepth levels down; links never followed.
    static constexpr int kMaxDepth = 32;
    using FolderVisit = std::function<void(const std::string& relative, const std::vector<BeneathEntry>& entries)>;
    static void VisitFolders(const CConfinedFolder& root, const std::string& relative, const FolderVisit& visit);
    // Imports the message file at path whole (line ends made CR LF) with the
    // envelope that envelope reads from its text: kImportOk when it was
    // handed over, kImportFileNotRead for a file that cannot be read (passed
    // over), kImportNotQueued when it did not reach Input (walk notes it), or
    // kImportStoreFull.
    using EnvelopeReader = std::function<MailDirEnvelope(std::string_view text)>;
    int32_t ImportWholeFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state,
                            const EnvelopeReader& envelope);
    // The path of name in folder beneath the root.
    static std::string Join(const std::string& folder, const std::string& name);
    // Hands a prepared message over, noting in walk when it did not reach
    // Input (then false).
    bool HandOver(Walk& walk, const std::string& name, CStr& raw, const std::string& sender,
                  const std::string& recipients);
    // After every kHandOverEvery prepared messages, Input goes to the store.
    void CountPrepared(Walk& walk);
    // How many file messages the walk imported in folder; for the log.
    void LogImported(int64_t imported);

private:
    std::string kind;
    std::vector<std::string> roots;
    bool rootsGiven = false;
    std::map<std::string, Place> places;  // mailbox name -> where it lies
};
