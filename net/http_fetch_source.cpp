#include "net/http_fetch_source.h"

#include "net/http_client.h"

#include <cstring>
#include <memory>

CHTTPProxyDataSource::CHTTPProxyDataSource() : CThreadDataSource("HTTPProxy")
{
    url_.Set(0, "");
}

CHTTPProxyDataSource::~CHTTPProxyDataSource()
{
    // The worker reads url_: it ends before the member goes.
    Stop();
}

int CHTTPProxyDataSource::Fetch(const char* url)
{
    // The worker reads the URL: a later call must not change it.
    if (fetchCalled_)
        return 0;
    fetchCalled_ = 1;
    url_.Set(url ? static_cast<int32_t>(std::strlen(url)) : 0, url ? url : "");
    return Begin();
}

void CHTTPProxyDataSource::Produce(CStr& result)
{
    auto client = std::make_unique<CHTTPClient>(1, nullptr);
    client->SetURL(url_.data);
    CStr* header = nullptr;
    CStr* body = nullptr;
    int status = client->Request(&header, &body, 60, 60);
    if (status == 200 && body)
        result.MoveFrom(*body);
    delete header;
    delete body;
}
