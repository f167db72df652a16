// One add request to the archive store's index port: a local add whose body
// names files by absolute path ("file=" items; the store takes and deletes
// them), or a remote add that uploads the files of its operations. At the
// answer it posts again the files the store did not take; a remote store's
// uploads are deleted once it answered ready.
#pragma once

#include "net/http_job.h"

#include <string>
#include <string_view>
#include <vector>

class COstrelClient;

class COstrelAddJob : public CHTTPJob {
public:
    // A POST to url with kAddRetries retries, its answer kept in memory.
    COstrelAddJob(COstrelClient& client, const std::string& url);

    // Appends the "file=" item of an absolute path to the request body.
    void AddFileParam(const std::string& absolutePath);
    // The "file=" items the body holds.
    int32_t BodyFileCount() const { return bodyFiles; }
    // The files the request names: the body's items, then the uploads.
    std::vector<std::string> ListedFiles() const;

    // A 200 is read by the client; when the store is ready, uploads are
    // deleted and named files still there are posted again. A 403 is read
    // by the client (its maxfile) and settled (SettleRefused); nothing is
    // posted again.
    void OnCompleted() override;
    // The files a 403 answer names go to the client's OnFileRefused with
    // their reasons, by the path this add listed (the store's name when it
    // matches none); when the answer names every file it refused, the
    // uploads not among them are deleted, as the store holds them.
    void SettleRefused(std::string_view answer);
    // Every listed file still there is posted again.
    void OnFailed(int flag, int code, const char* text) override;
    // Posts again, as a new add, the listed files that still exist; upload
    // operations whose file is gone are removed.
    void RequeueExisting();

private:
    COstrelClient& client;
    int32_t bodyFiles = 0;
};
