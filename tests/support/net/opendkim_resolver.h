// A configuration for the opendkim tools (opendkim-testkey, opendkim-testmsg)
// run inside dns_namespace_run.h: their resolver (libunbound) recurses from
// the root and answers names under "test." itself, so it is pointed at the
// namespace's dnsmasq and told to ask it for them.
#pragma once

#include "tests/support/temp_folder.h"

#include <string>

// Writes "opendkim-resolver.conf" (unbound's) and "opendkim.conf" in folder;
// the path of the latter, for the tools' -x option.
inline std::string WriteOpendkimResolverConfig(const TempFolder& folder)
{
    const std::string unbound = folder.Write("opendkim-resolver.conf",
                                             "server:\n"
                                             "    do-not-query-localhost: no\n"
                                             "    do-ip6: no\n"
                                             "    module-config: \"iterator\"\n"
                                             "    local-zone: \"test.\" nodefault\n"
                                             "forward-zone:\n"
                                             "    name: \".\"\n"
                                             "    forward-addr: 127.0.0.1\n");
    return folder.Write("opendkim.conf", "ResolverConfiguration " + unbound + "\n");
}
