// One resource of a Multi-Status answer: its href and its status groups.
#pragma once

#include "foundation/text/binstr.h"
#include "web/dav/dav_prop_stat.h"

#include <memory>
#include <vector>

class CDavResponse {
public:
    CStr href;
    std::vector<std::unique_ptr<CDavPropStat>> propStats;

    explicit CDavResponse(const char* resourceHref) : href(resourceHref ? resourceHref : "") {}
    virtual ~CDavResponse() = default;

    // The group of status, made (after the others) when there is none yet.
    CDavPropStat* PropStat(int status);
};

// The resources of one answer, in the order they were visited.
using CDavResponses = std::vector<std::unique_ptr<CDavResponse>>;
