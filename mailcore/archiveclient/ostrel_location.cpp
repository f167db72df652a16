#include "mailcore/archiveclient/ostrel_location.h"

#include "core/config.h"
#include "net/archiveproto/archive_proto.h"

#include <cstring>
#include <strings.h>

COstrelLocation::COstrelLocation()
    : host(kArchiveDefaultHost), storePort(kArchiveStorePort), indexPort(kArchiveIndexPort),
      queryPort(kArchiveQueryPort)
{
}

void COstrelLocation::Read(CConfig* config, CXMLElement* root)
{
    local = 0;
    if (!config)
        return;
    CStr text;
    if (config->GetString(root, "archiver:location", text) == 0 && text.data && strcasecmp(text.data, "local") == 0)
        local = 1;
    CStr name;
    if (config->GetString(root, "archiver:archivestorehost", name) == 0)
        host.Set(name.length, name.data);
    if (host.length == 0)
        host.Set(static_cast<int32_t>(std::strlen(kArchiveDefaultHost)), kArchiveDefaultHost);
    config->GetInt(root, "archiver:archivestoreport", &storePort);
    config->GetInt(root, "archiver:archivestoreindexport", &indexPort);
    config->GetInt(root, "archiver:archivestorequeryport", &queryPort);
}
