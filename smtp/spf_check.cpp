/*
 * Runs one SPF check over several calls: Check settles empty and loopback addresses itself,
 * otherwise creates the evaluator on first need and keeps it, so that a waiting evaluation resumes
 * at the next call. The evaluator is built from the fields once, so Clear has to come before
 * another address is checked.
 */
#include "smtp/spf_check.h"

#include "core/logs/log.h"
#include "smtp/spf_evaluator.h"
#include "smtp/spf_lookup.h"
#include "smtp/spf_result.h"

#include <cstring>

CSPFCheck::CSPFCheck() : CSPFCheck(DefaultSPFLookup()) {}

CSPFCheck::CSPFCheck(CSPFLookup& lookup) : lookup(lookup) {}

CSPFCheck::~CSPFCheck() = default;

int CSPFCheck::Clear()
{
    // The evaluator refers to limits, so it goes before they are reset.
    evaluator.reset();
    limits = CSPFLimits();
    for (CStr* text : {&ip, &helo, &sender, &trace, &explanation})
        text->Set(0, nullptr);
    return 0;
}

int CSPFCheck::Check(int* spfResult)
{
    if (ip.length == 0) {
        *spfResult = kSPFNone;
        return kSPFFinished;
    }
    if (std::strncmp(ip.data, "127.", 4) == 0) {
        *spfResult = kSPFPass;
        return kSPFFinished;
    }
    if (!evaluator)
        evaluator = std::make_unique<CSPFEvaluator>(lookup, limits, ip.data, helo.data, sender.data, "");
    int code = evaluator->Evaluate(0, spfResult);
    if (log) {
        CStr line;
        line.Format("%s:%s:%s:", helo.data ? helo.data : "", sender.data ? sender.data : "", ip.data);
        // GetTrace refills trace, which the next line then prints; a waiting check logs no
        // records.
        if (code != kSPFWaiting && GetTrace().length > 0)
            line.AppendFormat("%ld:%ld:%s", static_cast<long>(code), static_cast<long>(*spfResult), trace.data);
        else
            line.AppendFormat("%ld:%ld", static_cast<long>(code), static_cast<long>(*spfResult));
        log->Write(kLogMessage, kLogDebug, line.data);
    }
    return code;
}

const CStr& CSPFCheck::GetTrace()
{
    trace.Set(0, nullptr);
    if (evaluator)
        evaluator->AppendTrace(trace);
    return trace;
}
