// A process that passes messages on.
#include "mailcore/app/stand_in_process.h"

CStandInProcess::CStandInProcess(const char* displayName, const char* sectionName, int32_t processPriority)
    : CEmailProcess(displayName, sectionName)
{
    priority = processPriority;
}

CEmail* CStandInProcess::ProcessEmail(CEmailStore* workStore, CEmail* email)
{
    return email;
}
