// The place of an e-mail process whose subsystem is not built yet: it has
// the process's name, section and priority and passes every message on
// unchanged.
#pragma once

#include "mailcore/pipeline/email_process.h"

class CStandInProcess : public CEmailProcess {
public:
    CStandInProcess(const char* displayName, const char* sectionName, int32_t priority = 5);

    // Its log's settings and the priority of its section. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
};
