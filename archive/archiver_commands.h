// The Archiver's administration verbs: reading archived messages
// (EXPORTGETEMAIL), listing query results (EXPORTQUERYLIST), exports
// (EXPORT, EXPORTALL), resending and forwarding archived messages
// (EXPORTSEND, EXPORTFORWARD), resetting the import progress
// (ARCHIVERIMPORTRESET), the store's statistics (GETARCHIVESTORESTATISTICS)
// and Exchange's journal mailbox (EXCHANGEJOURNALENABLE). Verbs are matched
// without regard to case. Whatever waits on the store (queries, fetches,
// statistics) runs on a worker behind the reply, never on the main loop.
#pragma once

#include "archive/archive_resender.h"

#include <cstdint>
#include <memory>

class CAdminReply;
class CAdminVerbs;
class CEmailStore;
class CUserDatabase;
class CArchiver;
class CExporter;
class CHTTPRequest;

class CArchiverCommands {
public:
    // archiver is not owned and outlives the commands.
    explicit CArchiverCommands(CArchiver& archiver);
    // Stops a running export and waits for it.
    ~CArchiverCommands();

    // Adds the verbs on behalf of owner (the component the application
    // removes them by).
    void AddVerbs(CAdminVerbs& verbs, const CArchiver& owner);

    // EXPORTGETEMAIL: the message "ref" (else "uid") as a message file, its
    // first 16 MiB; an empty reply when it cannot be fetched. 0.
    int32_t GetEmailCommand(CHTTPRequest* request, CAdminReply* reply);
    // EXPORTQUERYLIST: the criteria "subj", "text", "rcpt", "sender",
    // "datemin", "datemax" (free-form dates; a "datemax" without a time of
    // day takes in that whole day, DateRangeEnd), "sizemin", "sizemax" (KB),
    // "startfrom", "count" (rows, decimal), "order"; the answer of the query
    // for no user, on a worker (CArchiveStoreAccess::Query: "count" rows
    // asked page by page). A "startfrom" or "count" that is no count of rows,
    // or a "startfrom" past kArchiveMaxBatchStart, gets 7 (HTTP 400); a
    // store that cannot be reached or answers an error 20 (HTTP 500); both
    // with the reason as the answer.
    int32_t QueryFromRequest(CHTTPRequest* request, CAdminReply* reply);
    // EXPORT and EXPORTALL: the references (lines of the body) exported by
    // a new exporter into the folder "path" or the zip file "zipfile"
    // ("output" zip) beneath the export folder, as messages or ("format"
    // Text) text. 20 without references; a busy exporter, a path outside
    // the export folder, or a zip file that cannot be made is refused.
    int32_t ExportCommand(CHTTPRequest* request, CAdminReply* reply);
    // EXPORTSEND: every reference of the body resent to its own recipients
    // (only internal ones while archiver:resendexternal is off). The
    // messages are fetched on a worker; the answer (empty) follows: 0 when
    // at least one was resent, else 20.
    int32_t ResendCommand(CHTTPRequest* request, CAdminReply* reply);
    // EXPORTFORWARD: every reference of the body forwarded to "address"
    // (empty: the first administrator), as EXPORTSEND answers.
    int32_t ForwardCommand(CHTTPRequest* request, CAdminReply* reply);
    // ARCHIVERIMPORTRESET: the import source, when there is one, forgets its
    // progress. "<result>success</result>", 0.
    int32_t ImportResetCommand(CHTTPRequest* request, CAdminReply* reply);
    // EXCHANGEJOURNALENABLE: Exchange's journal mailbox with "machine",
    // "admin", "adminpass" (encrypted), "instance" and
    // "exchangejournalmailbox" (archive_journal_mailbox.h), on a worker;
    // the answer is its text. 0.
    int32_t JournalMailboxCommand(CHTTPRequest* request, CAdminReply* reply);
    // GETARCHIVESTORESTATISTICS: the store's statisticsget answer; an empty
    // reply when "url" is given. 0.
    int32_t StoreStatisticsCommand(CHTTPRequest* request, CAdminReply* reply);

    // Where resent and forwarded messages are made (see CArchiveResender).
    void Connect(CEmailStore* workStore, CUserDatabase* users) { resender.Connect(workStore, users); }

    // The resend and forward of archived messages (the web pages use it too).
    CArchiveResender& Resender() { return resender; }

    // The exporter of the last EXPORT; null before.
    CExporter* Exporter() const { return exporter.get(); }

private:
    CArchiver& archiver;
    std::unique_ptr<CExporter> exporter;
    CArchiveResender resender;
};
