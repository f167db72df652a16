// The directory and Exchange inspection tool behind "-adsi <command>":
// listusers, exchangeinfo, exchangeset and pickobject, each writing its
// results to the log "adsi" at level Debug.
#pragma once

#include "app/product_options.h"

// Runs the command named by the argument after "-adsi" with the flags -d
// (domain), -m (machine), -a (administrator, slashes read as backslashes),
// -p (password; without it the user import's administrator and password
// of the configuration), -f (filter), -i (Exchange server index), -s (SMTP
// virtual server, 1 when missing), -sm (smart host), -b (bindings) and -j
// (journal account). Unknown commands log the usage.
ProductOptionResult AdsiTool(CProductApp& app, const CSZList* arguments);
