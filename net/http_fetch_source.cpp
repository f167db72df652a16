#include "net/http_fetch_source.h"

#include "net/http_client.h"

#include <cstring>
#include <memory>

CHTTPProxyDataSource::CHTTPProxyDataSource() : CThread("HTTPProxy")
{
    url_.Set(0, "");
    result_.Set(0, "");
}

CHTTPProxyDataSource::~CHTTPProxyDataSource()
{
    Stop();
}

int CHTTPProxyDataSource::Fetch(const char* url)
{
    // The worker reads the URL: a later call must not change it.
    if (fetchCalled_)
        return 0;
    fetchCalled_ = 1;
    url_.Set(url ? static_cast<int32_t>(std::strlen(url)) : 0, url ? url : "");
    return Start(nullptr, 0);
}

int CHTTPProxyDataSource::IsReady()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

int CHTTPProxyDataSource::Fill(CStr& buffer)
{
    if (!IsReady())
        return 1;
    return GetResult(buffer);
}

int CHTTPProxyDataSource::GetResult(CStr& buffer)
{
    if (result_.length == 0)
        return 0;
    buffer.Append(result_.length, result_.data);
    result_.Set(0, "");
    return 1;
}

int CHTTPProxyDataSource::Step()
{
    auto client = std::make_unique<CHTTPClient>(1, nullptr);
    client->SetURL(url_.data);
    CStr* header = nullptr;
    CStr* body = nullptr;
    int status = client->Request(&header, &body, 60, 60);
    if (status == 200 && body)
        result_.MoveFrom(*body);
    delete header;
    delete body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = 1;
    }
    NotifyReady();
    return 0;
}
