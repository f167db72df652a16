// The answer of one DKIM key command, made on a worker thread ("DKIMKey") so
// that RSA generation never holds up the main loop: the key pair of the
// request's domain and selector (reused from disk or made), then the XML
// answer with the key and its DNS record. A failure gives an empty answer.
#pragma once

#include "net/thread_data_source.h"
#include "smtp/secure/dkim_key_files.h"
#include "smtp/secure/dkim_record.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CDKIMKeySource : public CThreadDataSource {
public:
    // files: a copy of the key manager's settings; pairLock: held around
    // the key files' work so that two commands never make one pair at once
    // (shared with the manager and every other source of it).
    CDKIMKeySource(const CDKIMKeyFiles& files, DKIMRecordRequest request, std::shared_ptr<std::mutex> pairLock);
    ~CDKIMKeySource() override;

    // The key files' result, once the source is ready (kSecureOk before).
    int32_t GetKeyResult() const { return keyResult.load(); }

protected:
    void Produce(CStr& result) override;

private:
    CDKIMKeyFiles files;
    DKIMRecordRequest request;
    std::shared_ptr<std::mutex> pairLock;
    std::atomic<int32_t> keyResult{0};
};
