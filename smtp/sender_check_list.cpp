/*
 * Drives a session's checks to one verdict. Run is meant to be called again while it answers
 * pending: each call starts what has not started, polls what is pending and leaves finished checks
 * alone, because every check keeps its own result between calls. The session does the starting and
 * polling, while the list sets the order and weighs the results. WriteResults turns the stored
 * texts and actions into meta values.
 */
#include "smtp/sender_check_list.h"

#include "message/email.h"
#include "smtp/sender_check_session.h"
#include "smtp/spf_check.h"

#include <algorithm>
#include <cstring>

// The phases must be equal, not just overlap: a check with phases 3 is not found by asking for 1.
CSenderCheck* CSenderCheckList::Find(int kind, int phases)
{
    for (const auto& check : checks) {
        if (check->kind == kind && (phases == -1 || check->phases == phases))
            return check.get();
    }
    return nullptr;
}

CSenderCheck& CSenderCheckList::Add(int kind, int phases, CSPFLookup& lookup)
{
    checks.push_back(std::make_unique<CSenderCheck>(kind, phases, lookup));
    return *checks.back();
}

bool CSenderCheckList::Remove(int kind, int phases)
{
    auto found = std::find_if(checks.begin(), checks.end(), [&](const std::unique_ptr<CSenderCheck>& check) {
        return check->kind == kind && (phases == -1 || check->phases == phases);
    });
    if (found == checks.end())
        return false;
    checks.erase(found);
    return true;
}

void CSenderCheckList::Reset(int mask, time_t time)
{
    for (const auto& check : checks) {
        // Overlap is enough here, unlike in Find: mask 2 resets checks with phases 2 and 3.
        if (check->phases & mask)
            check->Reset(time);
    }
}

bool CSenderCheckList::HasActive(int mask) const
{
    return std::any_of(checks.begin(), checks.end(),
                       [mask](const std::unique_ptr<CSenderCheck>& check) { return check->active && (check->phases & mask); });
}

int CSenderCheckList::Run(CSenderCheckSession& session, int phase, CStr& reply)
{
    bool pending = false;
    const CSenderCheck* rejected = nullptr;
    for (const auto& check : checks) {
        if (!check->active || !(check->phases & phase))
            continue;
        // A check keeps its reply: the caller's reply lasts one call, and
        // the check that rejects may answer calls before the last one does.
        if (check->result == kCheckNotStarted)
            Start(session, *check, phase);
        else if (check->result == kCheckPending)
            Poll(session, *check, check->reply);
        // An allow wins even over a rejection met earlier in this loop; the checks after it are
        // neither started nor polled in this call.
        if (check->result == kCheckAllowed)
            return kCheckAllowed;
        pending = pending || check->result == kCheckPending;
        // A rejection does not end the loop, since a later check may still allow. If the first
        // check rejected and the second is pending, the caller gets pending; in the next call the
        // first is not polled again but is noted here once more.
        if (!rejected && check->result == kCheckRejected)
            rejected = check.get();
    }
    if (pending)
        return kCheckPending;
    if (!rejected)
        return kCheckAccepted;
    reply.Set(rejected->reply.length, rejected->reply.data);
    return kCheckRejected;
}

void CSenderCheckList::Start(CSenderCheckSession& session, CSenderCheck& check, int phase)
{
    // Must come before the session's start method: it clears old texts and sets active, which the
    // start method may turn off again to skip the check.
    check.Reset(session.SessionClock());
    if (check.kind == kSenderCheckSPF)
        session.StartSPF(check, phase);
    else
        session.StartListCheck(check);
}

void CSenderCheckList::Poll(CSenderCheckSession& session, CSenderCheck& check, CStr& reply)
{
    if (check.kind == kSenderCheckSPF)
        session.PollSPF(check, reply);
    else
        session.PollListCheck(check, reply);
}

void CSenderCheckList::WriteResults(CEmail& message) const
{
    for (const auto& check : checks) {
        // A check that was skipped or found nothing listed has no text, so it leaves no trace in
        // the message.
        if (!check->active || check->resultText.length == 0 || check->result == kCheckTimedOut)
            continue;
        const char* text = check->resultText.data;
        const char* action = check->action.data ? check->action.data : "";
        switch (check->kind) {
        case kSenderCheckSPF:
            message.SetMeta("spf", text);
            message.SetMeta("spfaction", action);
            break;
        case kSenderCheckDNSL:
            if (std::strcmp(action, "allow") == 0) {
                message.SetMeta("DNSWL", text);
                message.SetMeta("DNSWLaction", "allow");
                message.SetHeader("X-DNSWL:", text);
            } else {
                message.SetMeta("DNSL", text);
                message.SetMeta("DNSLaction", action);
            }
            break;
        case kSenderCheckRHSL:
            message.SetMeta("RHSL", text);
            message.SetMeta("RHSLaction", action);
            break;
        default:
            break;
        }
    }
}
