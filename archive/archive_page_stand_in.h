// The place of the web archive pages until they are built: the page node
// "archive", which answers every request with 503.
#pragma once

#include "webbase/web_page.h"

class CArchivePageStandIn : public CWebPage {
public:
    CArchivePageStandIn();

    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;
};
