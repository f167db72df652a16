/*
 * Finds a response's property group by status, or appends a new one.
 */
#include "web/dav/dav_response.h"

CDavPropStat* CDavResponse::PropStat(int status)
{
    for (const auto& group : propStats) {
        if (group->status == status)
            return group.get();
    }
    propStats.push_back(std::make_unique<CDavPropStat>(status));
    // The groups are held by pointer, so this address survives later growth of the vector.
    return propStats.back().get();
}
