// A process that passes messages on.
#include "mailcore/app/stand_in_process.h"

#include "core/logs/log.h"

CStandInProcess::CStandInProcess(const char* displayName, const char* sectionName, int32_t processPriority)
    : CEmailProcess(displayName, sectionName)
{
    // The parameter has its own name so that this assignment reaches the inherited member, which a
    // parameter called priority would hide.
    priority = processPriority;
}

int CStandInProcess::Configure(CConfig* config, CXMLElement* root, int flag)
{
    if (config && GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    // The base class's answer becomes the result, whether or not the log was configured.
    return CEmailProcess::Configure(config, root, flag);
}
