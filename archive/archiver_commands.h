// The Archiver's administration verbs: reading archived messages
// (EXPORTGETEMAIL), listing query results (EXPORTQUERYLIST), exports
// (EXPORT, EXPORTALL), resending and forwarding archived messages
// (EXPORTSEND, EXPORTFORWARD), resetting the import progress
// (ARCHIVERIMPORTRESET), the store's statistics (GETARCHIVESTORESTATISTICS)
// and Exchange's journal mailbox (EXCHANGEJOURNALENABLE). Verbs are matched
// without regard to case. Whatever waits on the store (queries, fetches,
// statistics) runs on a worker behind the reply, never on the main loop.
#pragma once

#include <cstdint>
#include <memory>

class CAdminReply;
class CAdminVerbs;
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
    // "datemin", "datemax" (free-form dates), "sizemin", "sizemax" (KB),
    // "startfrom", "count", "order"; the store's answer, for no user. 0.
    int32_t QueryFromRequest(CHTTPRequest* request, CAdminReply* reply);
    // EXPORT and EXPORTALL: the references (lines of the body) exported by
    // a new exporter into the folder "path" or the zip file "zipfile"
    // ("output" zip) beneath the export folder, as messages or ("format"
    // Text) text. 20 without references; a busy exporter, a path outside
    // the export folder, or a zip file that cannot be made is refused.
    int32_t ExportCommand(CHTTPRequest* request, CAdminReply* reply);
    // GETARCHIVESTORESTATISTICS: the store's statisticsget answer; an empty
    // reply when "url" is given. 0.
    int32_t StoreStatisticsCommand(CHTTPRequest* request, CAdminReply* reply);

    // The exporter of the last EXPORT; null before.
    CExporter* Exporter() const { return exporter.get(); }

private:
    CArchiver& archiver;
    std::unique_ptr<CExporter> exporter;
};
