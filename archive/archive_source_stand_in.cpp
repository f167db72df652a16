/*
 * Records the set-up and schedule it is given, so that they can be read back.
 */
#include "archive/archive_source_stand_in.h"

// A null name becomes empty, since std::string cannot be built from null.
CArchiveSourceStandIn::CArchiveSourceStandIn(const char* sourceName) : name(sourceName ? sourceName : "") {}

int32_t CArchiveSourceStandIn::SetUp(const ArchiveSourceSetUp& given)
{
    setUp = given;
    ++setUps;
    return kSetUpOk;
}

void CArchiveSourceStandIn::SetSchedule(int continuousFlag, int64_t interval, int32_t nice)
{
    continuous = continuousFlag;
    intervalMs = interval;
}
