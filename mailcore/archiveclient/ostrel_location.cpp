/*
 * Turns the archiver settings into the place of the archive store. A new object already describes
 * a local store on default ports, while Read starts from remote and then replaces what the
 * configuration supplies.
 */
#include "mailcore/archiveclient/ostrel_location.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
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
    // Cleared before the null check, so a call without a configuration ends as remote while host
    // and ports keep their earlier values.
    local = 0;
    if (!config)
        return;
    // A key left out of the file reads as its descriptor default (-1), which
    // counts as much as a written value.
    CStr text;
    if (config->GetString(root, ConfigKey("archiver:location"), text) != -2 && text.data &&
        strcasecmp(text.data, "local") == 0)
        local = 1;
    CStr name;
    if (config->GetString(root, ConfigKey("archiver:archivestorehost"), name) != -2)
        host.Set(name.length, name.data);
    // Catches an empty configured value as well as a host that was already empty.
    if (host.length == 0)
        host.Set(static_cast<int32_t>(std::strlen(kArchiveDefaultHost)), kArchiveDefaultHost);
    config->GetInt(root, ConfigKey("archiver:archivestoreport"), &storePort);
    config->GetInt(root, ConfigKey("archiver:archivestoreindexport"), &indexPort);
    config->GetInt(root, ConfigKey("archiver:archivestorequeryport"), &queryPort);
}
