// The Archiver's administration verbs.
#include "archive/archiver_commands.h"

#include "archive/archive_export_target.h"
#include "archive/archive_exporter.h"
#include "archive/archive_fetch_result.h"
#include "archive/archive_import_source.h"
#include "archive/archive_journal_mailbox.h"
#include "core/crypto/rsa_cipher.h"
#include "archive/archiver.h"
#include "core/logs/log.h"
#include "foundation/files/zip_archive.h"
#include "core/service/admin_result.h"
#include "foundation/files/mem_stream.h"
#include "foundation/time/date_parse.h"
#include "foundation/time/date_range.h"
#include "host/admin_reply.h"
#include "host/admin_verbs.h"
#include "host/deferred_admin_answer.h"
#include "net/function_data_source.h"
#include "net/http_request.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

// Starts the work on a worker whose result becomes the reply's body.
void ReplyFromWorker(CAdminReply* reply, const char* threadName, CFunctionDataSource::Work work)
{
    // The reply receives the source only once its worker has started. If Begin fails, the source
    // is destroyed here and the reply is left as it was.
    auto source = std::make_unique<CFunctionDataSource>(threadName, std::move(work));
    if (source->Begin())
        reply->SetSource(std::move(source));
}

// Runs work on a worker behind a deferred answer: the result code work
// returns and the text it writes become the command's answer (a failure
// answers with its HTTP status, the text saying why). kAdminThreadError when
// no worker could be started.
int32_t AnswerFromWorker(CAdminReply* reply, const char* threadName, std::function<int32_t(CStr& text)> work)
{
    // Shared by the two callables below: the first fills it on the worker, the second reads it
    // when the answer is made. The code starts as a failure, so success is reported only if work
    // returned it.
    struct Outcome {
        int32_t code = kAdminInternal;
        CStr text;
    };
    // Held by shared_ptr because this function returns while the worker may still be running, so a
    // local Outcome would be gone by then.
    auto outcome = std::make_shared<Outcome>();
    auto answer = std::make_unique<CDeferredAdminAnswer>(
        threadName, [outcome, work = std::move(work)] { outcome->code = work(outcome->text); },
        [outcome](CStr& text) {
            text.MoveFrom(outcome->text);
            return outcome->code;
        });
    if (!answer->Begin())
        return kAdminThreadError;
    // Deferring comes after a successful Begin. The kAdminSuccess returned next only says that an
    // answer will follow; the command's real code is the one the second callable returns.
    reply->Defer(std::move(answer));
    return kAdminSuccess;
}

// The lines of the request's body (LF-separated, a CR before it dropped),
// empty ones left out.
std::vector<std::string> BodyLines(CHTTPRequest* request)
{
    // Each line becomes a string of its own, so the list can be moved to a worker that outlives
    // the request. The body "a\r\n\nb" gives "a" and "b": the CR goes, the empty line is skipped,
    // and the last line needs no LF.
    std::vector<std::string> lines;
    std::string_view body = request->GetBody();
    while (!body.empty()) {
        // Without a further LF, find returns npos, which min turns into the rest of the body. That
        // also keeps end + 1 below from overflowing, and the second min keeps remove_prefix within
        // the view.
        const size_t end = std::min(body.find('\n'), body.size());
        std::string_view line = body.substr(0, end);
        body.remove_prefix(std::min(end + 1, body.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.emplace_back(line);
    }
    return lines;
}

// The administration result a failed fetch answers with: a reference that
// is none is the caller's fault, an unknown one is not found, anything else
// fails inside.
int32_t FetchFailureCode(ArchiveFetchResult result)
{
    // Only failures with a code of their own are listed. Any other result, kArchiveFetchOk
    // included, comes out as kAdminInternal, so callers must deal with success before they ask.
    static constexpr struct {
        ArchiveFetchResult result;
        int32_t code;
    } kCodes[] = {
        {kArchiveFetchBadReference, kAdminBadParameter},
        {kArchiveFetchNotFound, kAdminFileNotFound},
    };
    for (const auto& entry : kCodes)
        if (entry.result == result)
            return entry.code;
    return kAdminInternal;
}

// The archived messages of the references as message files, fetched by a
// worker, with the result of each fetch: an empty text for each that could
// not be fetched.
struct FetchedMessages {
    // Three lists matched by index: files[i] and results[i] belong to references[i].
    std::vector<std::string> references;
    std::vector<std::string> files;
    std::vector<ArchiveFetchResult> results;
};

// Answers once the worker has fetched every reference: the result of
// handle (called on the server's thread for each reference and its file,
// 1 when it did its work) is 0 when one of them did; else the status
// of the first failed fetch (FetchFailureCode) with the reason of each, or
// 20 when every message was fetched and none could be sent.
int32_t AnswerAfterFetching(CAdminReply* reply, const CArchiveStoreAccess& access, std::vector<std::string> references,
                            std::function<int(const std::string& reference, const std::string& file)> handle)
{
    auto fetched = std::make_shared<FetchedMessages>();
    fetched->references = std::move(references);
    // The first callable does the slow fetching and touches nothing but the shared lists and its
    // copy of access. The second one starts reading those lists when the fetching is over.
    auto answer = std::make_unique<CDeferredAdminAnswer>(
        "ArchiveFetch",
        [fetched, access] {
            for (const std::string& reference : fetched->references) {
                CMemStream stream;
                // The empty file is added before the fetch, so a failed reference still takes up
                // its place and the lists stay aligned.
                fetched->files.emplace_back();
                fetched->results.push_back(access.Fetch(reference.c_str(), &stream, 1));
                if (fetched->results.back() == kArchiveFetchOk)
                    fetched->files.back().assign(stream.buffer.data, static_cast<size_t>(stream.buffer.length));
            }
        },
        [fetched, handle](CStr& text) -> int32_t {
            int done = 0;
            std::string reasons;
            // Stays kAdminInternal when every fetch succeeded but handle did its work for none of
            // the messages.
            int32_t failure = kAdminInternal;
            for (size_t i = 0; i < fetched->references.size() && i < fetched->results.size(); ++i) {
                // handle is called for failed fetches too, with an empty file, and its return
                // value alone decides whether the reference counts as done.
                done += handle(fetched->references[i], fetched->files[i]) ? 1 : 0;
                const ArchiveFetchResult result = fetched->results[i];
                if (result == kArchiveFetchOk)
                    continue;
                // reasons is still empty only at the first failure, so that one sets the code. If
                // the first reference is not found and the second gets no answer, the code is
                // kAdminFileNotFound and the text has two lines.
                if (reasons.empty())
                    failure = FetchFailureCode(result);
                reasons += "Archived message '" + fetched->references[i] + "' was not read: " +
                           ArchiveFetchReason(result) + "\n";
            }
            // One handled message is enough: with three references, one resent and two not found,
            // the command succeeds, the text stays empty and the collected reasons are dropped.
            if (done > 0)
                return kAdminSuccess;
            text.Set(static_cast<int32_t>(reasons.size()), reasons.data());
            return failure;
        });
    if (!answer->Begin())
        return kAdminThreadError;
    reply->Defer(std::move(answer));
    return kAdminSuccess;
}

void SetReply(CAdminReply* reply, const std::string& text)
{
    reply->text.Set(static_cast<int32_t>(text.size()), text.data());
}

// A count of rows given as decimal digits (none: 0); false for anything
// else, or a count past what 32 bits hold.
bool RowsParam(CHTTPRequest* request, const char* name, int32_t& rows)
{
    const std::string text = request->GetParamText(name);
    // Zeroed first, so a parameter that is missing or empty means 0 and counts as valid.
    rows = 0;
    if (text.empty())
        return true;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rows);
    // All three checks are needed: "2147483648" sets the error, "12abc" parses as 12 but stops
    // before the end, and "-5" parses completely but is negative. A leading blank or plus sign is
    // an error for from_chars as well.
    return error == std::errc() && end == text.data() + text.size() && rows >= 0;
}

// The result code and the start of the reason a query's result answers with.
int32_t QueryResultCode(ArchiveQueryResult result, const char*& prefix)
{
    // "Refused" marks queries turned down for what they ask or who asks, "failed" those where the
    // store gave no usable answer. The prefixes are literals, so the pointer handed out stays
    // valid after the call.
    static const struct {
        ArchiveQueryResult result;
        int32_t code;
        const char* prefix;
    } kCodes[] = {
        {ArchiveQueryResult::kAnswered, kAdminSuccess, ""},
        {ArchiveQueryResult::kOutOfReach, kAdminBadParameter, "Query refused: "},
        {ArchiveQueryResult::kNotAllowed, kAdminNotAuthorized, "Query refused: "},
        {ArchiveQueryResult::kNoAnswer, kAdminInternal, "Query failed: "},
        {ArchiveQueryResult::kFailed, kAdminInternal, "Query failed: "},
    };
    for (const auto& entry : kCodes)
        if (entry.result == result) {
            prefix = entry.prefix;
            return entry.code;
        }
    // A result missing from the table still sets prefix, so the caller can use it without a null
    // check.
    prefix = "Query failed: ";
    return kAdminInternal;
}

}  // namespace

CArchiverCommands::CArchiverCommands(CArchiver& owner) : archiver(owner), resender(owner) {}

// Defined here and not in the header because destroying the unique_ptr needs the complete
// CExporter, which the header only forward-declares.
CArchiverCommands::~CArchiverCommands() = default;

// Checks everything that can be checked at once (references, busy exporter, folder, zip file)
// before it starts the background export. The caller therefore hears of these errors in the reply,
// whereas the progress of the export itself goes to the log.
int32_t CArchiverCommands::ExportCommand(CHTTPRequest* request, CAdminReply* reply)
{
    std::vector<std::string> references = BodyLines(request);
    if (references.empty())
        return kAdminInternal;
    // One export at a time. The refusal is returned with kAdminSuccess, so a caller has to read
    // the status text to tell it from a started export.
    if (exporter && exporter->IsBusy()) {
        SetReply(reply, "<status>ERROR:Exporter is currently busy</status>");
        return kAdminSuccess;
    }
    // The finished exporter is released before the new target is opened. If a step below fails
    // before a new one is made, Exporter() returns null.
    exporter.reset();
    const CArchiveStoreAccess access = archiver.StoreAccess();
    const std::string exportFolder = archiver.exportFolder.data ? archiver.exportFolder.data : "";
    auto target = std::make_unique<CExportTarget>();
    std::string error;
    if (!target->OpenFolder(access.workingFolder, exportFolder, request->GetParamText("path"), error)) {
        archiver.Log(kLogError, kLogCritical, "Export failed, %s", error.c_str());
        SetReply(reply, "<status>ERROR:Export failed, " + error + "</status>");
        return kAdminBadParameter;
    }
    // Stays null unless "output" is zip in any letter case; the exporter is then started without
    // an archive and has just the target to write to.
    std::unique_ptr<CZipArchive> zip;
    if (strcasecmp(request->GetParamText("output").c_str(), "zip") == 0) {
        zip = std::make_unique<CZipArchive>();
        if (!target->CreateZip(request->GetParamText("zipfile"), *zip, error)) {
            // Logs the path the target worked out or, if it has none, the name as requested. The
            // cause is written to the log only; the reply below leaves it out.
            archiver.Log(kLogError, kLogCritical, "Export failed, Could not open export zip file '%s' (%s)",
                         target->ZipPath().empty() ? request->GetParamText("zipfile").c_str() : target->ZipPath().c_str(),
                         error.c_str());
            SetReply(reply, "<status>ERROR:Export failed, Could not open export zip file</status>");
            return kAdminBadParameter;
        }
    }
    const bool text = strcasecmp(request->GetParamText("format").c_str(), "Text") == 0;
    exporter = std::make_unique<CExporter>();
    // Target, zip and references are moved into the exporter, so none of them may be used here
    // after this call. Success means that the export was started, not that it is complete.
    if (!exporter->Start(archiver.GetLog(), access, std::move(target), std::move(zip), text, std::move(references)))
        return kAdminThreadError;
    SetReply(reply, "<status>Exporting emails in background. Check log for status</status>");
    return kAdminSuccess;
}

void CArchiverCommands::AddVerbs(CAdminVerbs& verbs, const CArchiver& owner)
{
    // Maps each verb to a member function; EXPORT and EXPORTALL run the same one. A new verb needs
    // only a row here and a method with the same signature.
    static const AdminVerb<CArchiverCommands> kVerbs[] = {
        {"EXPORTGETEMAIL", &CArchiverCommands::GetEmailCommand},
        {"EXPORTQUERYLIST", &CArchiverCommands::QueryFromRequest},
        {"GETARCHIVESTORESTATISTICS", &CArchiverCommands::StoreStatisticsCommand},
        {"EXPORTSEND", &CArchiverCommands::ResendCommand},
        {"EXPORTFORWARD", &CArchiverCommands::ForwardCommand},
        {"ARCHIVERIMPORTRESET", &CArchiverCommands::ImportResetCommand},
        {"EXCHANGEJOURNALENABLE", &CArchiverCommands::JournalMailboxCommand},
        {"EXPORT", &CArchiverCommands::ExportCommand},
        {"EXPORTALL", &CArchiverCommands::ExportCommand},
    };
    // The handlers run on this object, while owner is just the component they are registered
    // under. They hold a bare this, so the verbs must be removed before the commands are
    // destroyed.
    for (const auto& verb : kVerbs)
        verbs.Add(verb.name, owner, [this, run = verb.run](CHTTPRequest* request, CAdminReply* reply) {
            return (this->*run)(request, reply);
        });
}

int32_t CArchiverCommands::GetEmailCommand(CHTTPRequest* request, CAdminReply* reply)
{
    // "ref" wins when both parameters are given; "uid" is looked at only if "ref" is missing or
    // empty.
    std::string ref = request->GetParamText("ref");
    if (ref.empty())
        ref = request->GetParamText("uid");
    if (ref.empty()) {
        SetReply(reply, "No message reference was given");
        return kAdminBadParameter;
    }
    // Carries the result and the message from the worker to the answer. It starts as
    // kArchiveFetchNoAnswer, so without a completed fetch the answer is a failure.
    struct Fetched {
        ArchiveFetchResult result = kArchiveFetchNoAnswer;
        CStr file;
    };
    auto fetched = std::make_shared<Fetched>();
    auto answer = std::make_unique<CDeferredAdminAnswer>(
        "ArchiveFetch",
        [fetched, access = archiver.StoreAccess(), ref] {
            CMemStream stream;
            fetched->result = access.Fetch(ref.c_str(), &stream, 1);
            if (fetched->result == kArchiveFetchOk)
                fetched->file.MoveFrom(stream.buffer);
        },
        [fetched, ref](CStr& text) -> int32_t {
            if (fetched->result == kArchiveFetchOk) {
                text.MoveFrom(fetched->file);
                return kAdminSuccess;
            }
            // A failed fetch answers with a sentence naming the reference and the reason, along
            // with the code from FetchFailureCode.
            const std::string reason =
                "Archived message '" + ref + "' was not read: " + ArchiveFetchReason(fetched->result);
            text.Set(static_cast<int32_t>(reason.size()), reason.data());
            return FetchFailureCode(fetched->result);
        });
    if (!answer->Begin())
        return kAdminThreadError;
    reply->Defer(std::move(answer));
    return kAdminSuccess;
}

int32_t CArchiverCommands::QueryFromRequest(CHTTPRequest* request, CAdminReply* reply)
{
    // The worker keeps its own copies of the texts the query borrows.
    ArchiveCriteria criteria;
    criteria.subject = request->GetParamText("subj");
    criteria.content = request->GetParamText("text");
    criteria.recipient = request->GetParamText("rcpt");
    criteria.sender = request->GetParamText("sender");
    criteria.dateMin = static_cast<time_t>(ParseDateString(request->GetParamText("datemin").c_str()));
    criteria.dateMax =
        static_cast<time_t>(DateRangeEnd(ParseDateString(request->GetParamText("datemax").c_str()), 0));
    // One nonzero bound is enough to switch the date limits on; the other is then passed along
    // even if it is 0.
    criteria.dateEnabled = criteria.dateMin != 0 || criteria.dateMax != 0;
    criteria.sizeMin = request->GetParamText("sizemin");
    criteria.sizeMax = request->GetParamText("sizemax");
    criteria.sort = request->GetParamText("order");
    // Both counts are parsed straight into criteria before a worker is started, so a bad one is
    // refused at once: "count" given as "10x" answers "Query refused: count is no count of rows".
    for (const auto& [name, rows] : {std::pair{"startfrom", &criteria.batchStart}, std::pair{"count", &criteria.batchLength}})
        if (!RowsParam(request, name, *rows)) {
            SetReply(reply, std::string("Query refused: ") + name + " is no count of rows");
            return kAdminBadParameter;
        }
    // criteria is captured by value and the query is built from that copy on the worker, so the
    // texts it borrows live as long as the query does.
    return AnswerFromWorker(reply, "ArchiveQuery", [access = archiver.StoreAccess(), criteria](CStr& text) {
        CArchiveQuery query;
        criteria.Fill(query);
        std::string reason;
        const ArchiveQueryResult result = access.Query(query, &reason);
        const char* prefix = nullptr;
        const int32_t code = QueryResultCode(result, prefix);
        // An answered query returns the store's output as it is. Otherwise the text is the prefix
        // and the reason, for example "Query refused: " and the reason, with kAdminBadParameter,
        // for kOutOfReach.
        if (result == ArchiveQueryResult::kAnswered)
            text.MoveFrom(query.output);
        else
            text.AppendSz((prefix + reason).c_str());
        return code;
    });
}

int32_t CArchiverCommands::ResendCommand(CHTTPRequest* request, CAdminReply* reply)
{
    std::vector<std::string> references = BodyLines(request);
    if (references.empty())
        return kAdminInternal;
    // The lambda runs after this method has returned, once the fetches are over, and uses resender
    // through this. The commands object must therefore still exist when the answer is made.
    return AnswerAfterFetching(reply, archiver.StoreAccess(), std::move(references),
                               [this](const std::string& reference, const std::string& file) {
                                   return resender.ResendArchived("Resend", reference, file, nullptr);
                               });
}

int32_t CArchiverCommands::ForwardCommand(CHTTPRequest* request, CAdminReply* reply)
{
    std::vector<std::string> references = BodyLines(request);
    if (references.empty())
        return kAdminInternal;
    // Tells a missing address from an empty one: unset when GetParam finds no such parameter, an
    // empty string when it was sent without a value. ForwardFetched receives that difference.
    std::optional<std::string> address;
    if (request->GetParam(7, "address", 1))
        address = request->GetParamText("address");
    return AnswerAfterFetching(reply, archiver.StoreAccess(), std::move(references),
                               [this, address](const std::string& reference, const std::string& file) {
                                   return resender.ForwardFetched(reference, file, address);
                               });
}

int32_t CArchiverCommands::ImportResetCommand(CHTTPRequest*, CAdminReply* reply)
{
    // Runs directly, without a worker. Having no import source is no error: nothing is reset or
    // logged, and the reply is the same success.
    if (CArchiveImportSource* source = archiver.ImportSource()) {
        source->ResetProgress();
        archiver.Log(kLogMessage, kLogGeneral, "%s: Reset", source->Name());
    }
    SetReply(reply, "<result>success</result>");
    return kAdminSuccess;
}

int32_t CArchiverCommands::JournalMailboxCommand(CHTTPRequest* request, CAdminReply* reply)
{
    JournalMailboxRequest journal;
    journal.machine = request->GetParamText("machine");
    journal.administrator = request->GetParamText("admin");
    // Lets the account be sent with a forward slash: "DOMAIN/admin" becomes "DOMAIN\admin".
    std::replace(journal.administrator.begin(), journal.administrator.end(), '/', '\\');
    std::string sent = request->GetParamText("adminpass");
    CStr plain;
    UnwrapRSAString(static_cast<int32_t>(sent.size()), sent.c_str(), plain);
    // The text as received is overwritten as soon as it has been unwrapped, and the plain text
    // below once it has been copied into journal.
    std::fill(sent.begin(), sent.end(), '\0');
    // Without unwrapped data the password keeps its initial value and the request still goes on to
    // the worker.
    if (plain.data) {
        journal.password.assign(plain.data, static_cast<size_t>(plain.length));
        std::fill(plain.data, plain.data + plain.length, '\0');
    }
    const std::string instance = request->GetParamText("instance");
    // Without "instance" the index keeps its default. A given one is read as decimal, and text
    // that does not start with a number gives 0.
    if (!instance.empty())
        journal.index = static_cast<int>(strtol(instance.c_str(), nullptr, 10));
    journal.mailbox = request->GetParamText("exchangejournalmailbox");
    auto text = std::make_shared<std::string>();
    auto answer = std::make_unique<CDeferredAdminAnswer>(
        "ExchangeJournal",
        [text, journal = std::move(journal), security = archiver.directorySecurity, log = archiver.GetLog()]() mutable {
            *text = EnableJournalMailbox(journal, security, log);
            std::fill(journal.password.begin(), journal.password.end(), '\0');
        },
        [text](CStr& reply) {
            // The code is kAdminSuccess whatever happened on the worker, so the outcome can be
            // told only from the text.
            reply.Set(static_cast<int32_t>(text->size()), text->data());
            return kAdminSuccess;
        });
    if (!answer->Begin())
        return kAdminThreadError;
    reply->Defer(std::move(answer));
    return kAdminSuccess;
}

int32_t CArchiverCommands::StoreStatisticsCommand(CHTTPRequest* request, CAdminReply* reply)
{
    // With a "url" the command ends here: no worker is started and the reply stays empty.
    if (!request->GetParamText("url").empty())
        return kAdminSuccess;
    // Unlike the deferred answers, this one streams the worker's text as the reply's body, so the
    // result code is already settled as success before the store has been asked.
    ReplyFromWorker(reply, "HTTPProxy", [access = archiver.StoreAccess()](CStr& result) { access.Statistics(result); });
    return kAdminSuccess;
}
