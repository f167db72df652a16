/*
 * Sets up a single sender check and returns it to its starting state. Only the SPF kind owns an
 * SPF evaluator, so spf is null in the others.
 */
#include "smtp/sender_check.h"

#include "smtp/spf_check.h"

const char* CheckKindName(int kind)
{
    switch (kind) {
    case kSenderCheckSPF:
        return "SPF";
    case kSenderCheckDNSL:
        return "DNSL";
    case kSenderCheckRHSL:
        return "RHSL";
    default:
        return "Unknown";
    }
}

CSenderCheck::CSenderCheck(int kind, int phases, CSPFLookup& lookup) : kind(kind), phases(phases), action("none")
{
    if (kind == kSenderCheckSPF)
        spf = std::make_unique<CSPFCheck>(lookup);
}

CSenderCheck::~CSenderCheck() = default;

void CSenderCheck::Reset(time_t time)
{
    result = kCheckNotStarted;
    active = true;
    resultText.Set(0, nullptr);
    reply.Set(0, nullptr);
    // Emptied first because AppendSz adds to the text: without this the action would become
    // "nonenone".
    action.Set(0, nullptr);
    action.AppendSz("none");
    startTime = time;
    if (spf)
        spf->Clear();
}
