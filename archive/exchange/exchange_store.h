// The Exchange store as the Exchange import reads it: a connection to one
// mailbox, the folders of that mailbox, and a cursor over one folder's
// messages in the order they were received, each message fetched whole (a
// journal report as the message it carries, with its envelope). This
// platform's store answers that it cannot be reached (exoledb_store.h);
// tests give stores of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CStr;

// Results of the store's operations.
enum ExchangeStoreResult : int {
    kStoreOk = 0,
    kStoreFailed = -1,
    kStoreRefused = -5,     // the mailbox could not be opened
    kStoreEnd = -7,         // the cursor is past the last message
    kStoreNoMailbox = -8,   // the address names no mailbox
};

// A cursor over the messages of one folder; it starts on the first.
class CExchangeFolderRows {
public:
    virtual ~CExchangeFolderRows() = default;

    // The number of messages found when the cursor was opened.
    virtual int32_t GetCount() = 0;
    // The current message's date and received date (seconds since 1970, 0
    // when absent; a missing date takes the received one): kStoreOk,
    // kStoreEnd past the last message, kStoreFailed.
    virtual int GetDates(int64_t* date, int64_t* received) = 0;
    // The current message: its address in the store, its raw text (CR LF
    // line ends) and, for a journal report, the message it carries in raw
    // with the envelope's message id, sender and recipients (else those
    // three empty). kStoreOk, kStoreEnd, or kStoreFailed (also for a
    // message that is skipped).
    virtual int GetEmail(std::string& href, CStr& raw, std::string& messageId, std::string& sender,
                         std::string& recipients) = 0;
    // kStoreOk, or kStoreEnd once the cursor has moved past the last
    // message (or the move failed).
    virtual int MoveNext() = 0;
    // Deletes the current message from the store: kStoreOk, kStoreEnd,
    // kStoreFailed.
    virtual int DeleteCurrent() = 0;
};

// One mailbox, open.
class CExchangeMailboxConnection {
public:
    virtual ~CExchangeMailboxConnection() = default;

    // Appends the address of every visible folder of the mailbox (none is
    // no failure): kStoreOk or kStoreFailed.
    virtual int GetFolders(std::vector<std::string>& folders) = 0;
    // A cursor on the inbox, or on the folder at folderUrl: kStoreOk with
    // rows set, or kStoreFailed.
    virtual int OpenInbox(std::unique_ptr<CExchangeFolderRows>& rows) = 0;
    virtual int OpenFolder(const std::string& folderUrl, std::unique_ptr<CExchangeFolderRows>& rows) = 0;
};

class CExchangeStore {
public:
    virtual ~CExchangeStore() = default;

    // Opens the mailbox at mailboxAddress as user (empty: the service's own
    // account): kStoreOk with connection set; kStoreNoMailbox for an
    // address without a local part or domain; kStoreRefused or
    // kStoreFailed when the store refused or failed, with errorText saying
    // why.
    virtual int Connect(const std::string& user, const std::string& password, const std::string& mailboxAddress,
                        std::unique_ptr<CExchangeMailboxConnection>& connection, std::string& errorText) = 0;
};
