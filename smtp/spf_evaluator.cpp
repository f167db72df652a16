/*
 * Walks an SPF record term by term until one matches the client address, as a state machine that
 * can stop at a DNS question. Evaluate repeats Step: StepStart fetches and parses the record,
 * StepNextTerm picks a term, and the step for its kind either goes back for the next one or ends
 * the evaluation with a result. A waiting step leaves the state alone and is run again from its
 * top, so its progress has to live in members. Nested evaluators share one limits object, which
 * bounds the whole check.
 */
#include "smtp/spf_evaluator.h"

#include "message/mail_address.h"
#include "net/dns_result.h"
#include "smtp/spf_lookup.h"
#include "smtp/spf_record.h"
#include "smtp/spf_result.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The bytes of an address text: 4 for dotted IPv4, 16 for IPv6; 0 for a
// text that is neither.
int ParseAddress(const char* text, unsigned char bytes[16])
{
    if (inet_pton(AF_INET, text, bytes) == 1)
        return 4;
    return inet_pton(AF_INET6, text, bytes) == 1 ? 16 : 0;
}

// name is domain or ends with "." and domain, without regard to case.
bool IsWithinDomain(const std::string& name, const CStr& domain)
{
    const size_t n = static_cast<size_t>(domain.length);
    if (n == 0 || name.size() < n || strcasecmp(name.c_str() + name.size() - n, domain.data) != 0)
        return false;
    // The byte before the suffix has to be a dot: for "example.org", "mail.example.org" has one at
    // index 4 and passes, while "badexample.org" has a "d" at index 2 and fails.
    return name.size() == n || name[name.size() - n - 1] == '.';
}

int ResultOfQualifier(char qualifier)
{
    switch (qualifier) {
    case '-':
        return kSPFFail;
    case '~':
        return kSPFSoftFail;
    case '?':
        return kSPFNeutral;
    // Covers "+" and any other character, so a term without one of the three qualifiers above
    // passes.
    default:
        return kSPFPass;
    }
}

}  // namespace

CSPFEvaluator::CSPFEvaluator(CSPFLookup& lookup, CSPFLimits& limits, const char* ip, const char* helo,
                             const char* sender, const char* domain)
    : lookup(lookup), limits(limits), ip(ip ? ip : ""), helo(helo ? helo : ""), domain(domain ? domain : ""),
      sender(sender ? sender : "")
{
    in6_addr address{};
    if (ip && inet_pton(AF_INET6, ip, &address) == 1) {
        six = !IN6_IS_ADDR_V4MAPPED(&address);
        if (!six) {
            char dotted[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, address.s6_addr + 12, dotted, sizeof dotted);
            this->ip.Set(0, nullptr);
            this->ip.AppendSz(dotted);
        }
    }
}

CSPFEvaluator::~CSPFEvaluator() = default;

int CSPFEvaluator::Evaluate(int depth, int* spfResult)
{
    this->depth = depth;
    code = kSPFFinished;
    // Stands when the terms run out without a match and there is no redirect.
    current = kSPFNeutral;
    if (state == kDone) {
        *spfResult = kSPFNeutral;
        return kSPFFinished;
    }
    while (state != kDone) {
        int next = Step();
        // Steps return states and kSPFWaiting through the same int, so the two must not share a
        // value. state is not assigned here, which makes the next call repeat the same step.
        if (next == kSPFWaiting) {
            *spfResult = current;
            return kSPFWaiting;
        }
        state = next;
    }
    result = current;
    *spfResult = current;
    return code;
}

void CSPFEvaluator::AppendTrace(CStr& trace) const
{
    trace.AppendRaw(record.length, record.data);
    if (child) {
        trace.AppendSz("\t->");
        child->AppendTrace(trace);
    }
}

int CSPFEvaluator::Step()
{
    switch (state) {
    case kStart:
        return StepStart();
    case kNextTerm:
        return StepNextTerm();
    case kAll:
        return Matched();
    case kA:
        return StepA();
    case kMX:
        return StepMX();
    case kPTR:
        return StepPTR();
    case kIP4:
        return StepIP4();
    case kIP6:
        return StepIP6();
    case kInclude:
        return StepInclude();
    case kExists:
        return StepExists();
    case kRedirect:
        return StepRedirect();
    case kIncludeWait:
    case kRedirectWait:
        return StepChildWait();
    case kFinish:
        return kDone;
    default:  // Exp is not fetched
        return kNextTerm;
    }
}

int CSPFEvaluator::StepStart()
{
    // Safe to repeat after a wait: a domain already set is kept, and a sender completed below has
    // its "@" by then.
    SetDomainFromSender();
    if (CheckSPFName(domain.data, domain.length) != kSPFNameFine)
        return NotEvaluated(kFinish);
    const size_t at = AddressAt(std::string_view(sender.data ? sender.data : "", static_cast<size_t>(sender.length)));
    if (at == std::string_view::npos)
        sender.Prepend(11, "postmaster@");
    else if (at == 0)
        sender.Prepend(10, "postmaster");
    CStr text;
    int rc = lookup.LookupSPF(domain.data, text);
    if (rc == kDnsWaiting)
        return kSPFWaiting;
    if (rc == kDnsServerFailure)
        return TempError();
    if (rc == kDnsSeveralPolicies)
        return PermError(kSPFFinished);
    if (rc != kDnsOk || text.length == 0)
        return NotEvaluated(kFinish);
    record.Set(text.length, text.data);
    // The whole record is parsed before a term is tried, so a grammar error at its end wins over
    // an earlier term that would match.
    if (!ParseSPFRecord(record.data, record.length, terms))
        return PermError(kSPFUnknownTerm);
    return kNextTerm;
}

int CSPFEvaluator::StepNextTerm()
{
    // Goes round again only for a redirect or another modifier, which decide nothing at their own
    // place in the record.
    for (;;) {
        // The next term, or the redirect, asks of a target of its own.
        targetReady = false;
        answered = false;
        hostIndex = 0;
        nameIndex = 0;
        hosts.clear();
        names.clear();
        // The redirect is followed after the last term has failed to match, wherever it stood in
        // the record.
        if (next >= terms.size()) {
            if (redirect.empty())
                return kFinish;
            return limits.CountLookupTerm() ? kRedirect : PermError(kSPFFinished);
        }
        term = terms[next++];
        switch (term.kind) {
        case kSPFTermRedirect:
            redirect = term.domain;
            continue;
        case kSPFTermModifier:
            continue;
        case kSPFTermAll:
            redirect.clear();
            return kAll;
        case kSPFTermA:
            // Counted here and not in the step itself, because the step may run several times
            // while it waits and the term must count once. The all, ip4 and ip6 terms ask no DNS
            // question and are not counted.
            return limits.CountLookupTerm() ? kA : PermError(kSPFFinished);
        case kSPFTermMX:
            return limits.CountLookupTerm() ? kMX : PermError(kSPFFinished);
        case kSPFTermPTR:
            return limits.CountLookupTerm() ? kPTR : PermError(kSPFFinished);
        case kSPFTermInclude:
            return limits.CountLookupTerm() ? kInclude : PermError(kSPFFinished);
        case kSPFTermExists:
            return limits.CountLookupTerm() ? kExists : PermError(kSPFFinished);
        case kSPFTermIP4:
            return kIP4;
        case kSPFTermIP6:
            return kIP6;
        case kSPFTermExp:
            return kExp;
        default:  // a term the record's reading refuses
            return PermError(kSPFUnknownTerm);
        }
    }
}

int CSPFEvaluator::StepA()
{
    // Zero means the target can be asked; a nonzero value is already the step's answer, either
    // kSPFWaiting or the next state.
    if (int stop = MechanismTarget())
        return stop;
    CStr addresses;
    int rc = LookupAddresses(target.data, addresses);
    if (rc == kDnsWaiting)
        return kSPFWaiting;
    if (rc == kDnsServerFailure)
        return TempError();
    if (rc != kDnsOk)
        return AfterVoid(kNextTerm);
    return AddressesMatch(addresses, TermPrefix()) ? Matched() : kNextTerm;
}

int CSPFEvaluator::StepMX()
{
    if (int stop = MechanismTarget())
        return stop;
    // Once the host list is in, a repeated step skips this question and goes on at hostIndex.
    if (!answered) {
        int rc = lookup.LookupMX(target.data, hosts);
        if (rc == kDnsWaiting)
            return kSPFWaiting;
        if (rc == kDnsServerFailure)
            return TempError();
        if (rc != kDnsOk || hosts.empty())
            return AfterVoid(kNextTerm);
        if (hosts.size() > static_cast<size_t>(CSPFLimits::kMaxMailHosts)) {
            // Tells the enclosing evaluators too: StepChildWait sees the flag and ends them with
            // PermError.
            limits.failed = true;
            return PermError(kSPFFinished);
        }
        answered = true;
    }
    const int prefix = TermPrefix();
    for (; hostIndex < static_cast<int>(hosts.size()); ++hostIndex) {
        CStr addresses;
        int rc = LookupAddresses(hosts[hostIndex].c_str(), addresses);
        if (rc == kDnsWaiting)
            return kSPFWaiting;
        if (rc == kDnsServerFailure)
            return TempError();
        // A host without addresses is passed over and does not count as a void lookup.
        if (rc == kDnsOk && AddressesMatch(addresses, prefix))
            return Matched();
    }
    return kNextTerm;
}

int CSPFEvaluator::StepPTR()
{
    if (int stop = MechanismTarget())
        return stop;
    if (!answered) {
        CStr text;
        int rc = lookup.LookupPTR(ip.data, text);
        if (rc == kDnsWaiting)
            return kSPFWaiting;
        // A server failure counts as a void lookup here, unlike in StepA and StepMX, where it ends
        // the check with TempError.
        if (rc != kDnsOk)
            return AfterVoid(kNextTerm);
        names = SplitSPFAnswer(text, kMaxNames);
        answered = true;
    }
    for (; nameIndex < static_cast<int>(names.size()); ++nameIndex) {
        const std::string& name = names[nameIndex];
        // Tested before the address lookup, so names outside the target cost no DNS question.
        if (!IsWithinDomain(name, target))
            continue;
        CStr addresses;
        int rc = LookupAddresses(name.c_str(), addresses);
        if (rc == kDnsWaiting)
            return kSPFWaiting;
        // The name must lead back to the client's full address, hence no prefix. A failed lookup
        // just moves on to the next name.
        if (rc == kDnsOk && AddressesMatch(addresses, -1))
            return Matched();
    }
    return kNextTerm;
}

int CSPFEvaluator::StepIP4()
{
    // An IPv6 client cannot match an ip4 term; without a prefix length all 32 bits must agree.
    return !six && MatchPrefix(ip.data, term.value.c_str(), term.prefix4 < 0 ? 32 : term.prefix4) ? Matched()
                                                                                                 : kNextTerm;
}

int CSPFEvaluator::StepIP6()
{
    return six && MatchPrefix(ip.data, term.value.c_str(), term.prefix6 < 0 ? 128 : term.prefix6) ? Matched()
                                                                                                  : kNextTerm;
}

int CSPFEvaluator::StepInclude()
{
    // The code stays kSPFFinished, so the enclosing include passes this None outward instead of
    // turning it into PermError, as it does for a redirect stopped at the same depth.
    if (depth >= kMaxDepth) {
        current = kSPFNone;
        return kFinish;
    }
    if (GetTargetDomain() == kSPFWaiting)
        return kSPFWaiting;
    return StartChild(kIncludeWait);
}

int CSPFEvaluator::StepExists()
{
    if (GetTargetDomain() == kSPFWaiting)
        return kSPFWaiting;
    if (int stop = CheckTargetName(true))
        return stop;
    CStr addresses;
    // Asks for A records even for an IPv6 client, since what counts is that the name exists and
    // not which address it has.
    int rc = lookup.LookupA(target.data, addresses);
    if (rc == kDnsWaiting)
        return kSPFWaiting;
    if (rc == kDnsServerFailure)
        return TempError();
    return rc == kDnsOk ? Matched() : AfterVoid(kNextTerm);
}

int CSPFEvaluator::StepRedirect()
{
    if (depth >= kMaxDepth)
        return NotEvaluated(kFinish);
    if (ExpandTarget(redirect) == kSPFWaiting)
        return kSPFWaiting;
    // Cleared after the expansion is complete, because a wait in it needs the text again on the
    // next run.
    redirect.clear();
    return StartChild(kRedirectWait);
}

int CSPFEvaluator::StepChildWait()
{
    int childResult = kSPFNeutral;
    int rc = child->Evaluate(depth + 1, &childResult);
    if (rc == kSPFWaiting)
        return kSPFWaiting;
    // Comes before the child's result is looked at: a limit broken at any depth ends the whole
    // check, and the kept child still shows in the trace.
    if (limits.failed)
        return PermError(kSPFFinished);
    if (state == kRedirectWait) {
        child.reset();
        // A redirect to a domain without a record gives no verdict.
        if (rc == kSPFNotEvaluated)
            return PermError(kSPFFinished);
        // A redirect replaces this record, so the child's result and return code are taken over as
        // they are.
        current = childResult;
        code = rc;
        return kFinish;
    }
    if (rc == kSPFNotEvaluated || childResult == kSPFPermError) {
        // The child stays, so that the trace shows the record that failed.
        return PermError(kSPFFinished);
    }
    child.reset();
    if (childResult == kSPFTempError) {
        current = kSPFTempError;
        return kDone;
    }
    // The include term's own qualifier decides: "-include:" of a record that passes gives Fail.
    if (childResult == kSPFPass)
        return Matched();
    if (childResult == kSPFNone) {
        current = kSPFNone;
        return kFinish;
    }
    // Fail, SoftFail or Neutral from the included record means just that the include does not
    // match.
    return kNextTerm;
}

void CSPFEvaluator::SetDomainFromSender()
{
    // A nested evaluator was given its domain by StartChild and must not fall back to the
    // sender's.
    if (domain.length > 0)
        return;
    const char* text = sender.data ? sender.data : "";
    const size_t at = AddressAt(text);
    domain.Set(0, nullptr);
    domain.AppendSz(at == std::string_view::npos ? text : text + at + 1);
    if (domain.length == 0)
        domain.AppendSz(helo.data);
}

int CSPFEvaluator::GetTargetDomain()
{
    if (targetReady)
        return 0;
    if (!term.domain.empty())
        return ExpandTarget(term.domain);
    target.Set(domain.length, domain.data);
    targetReady = true;
    return 0;
}

int CSPFEvaluator::MechanismTarget()
{
    if (GetTargetDomain() == kSPFWaiting)
        return kSPFWaiting;
    return CheckTargetName(true);
}

int CSPFEvaluator::ExpandTarget(const std::string& text)
{
    if (targetReady)
        return 0;
    if (ExpandMacros(text, target) == kSPFWaiting)
        return kSPFWaiting;
    // Set after a complete expansion, so a waiting one is started again and a finished one is not
    // repeated in later runs of the step.
    targetReady = true;
    return 0;
}

int CSPFEvaluator::StartChild(int next)
{
    if (int stop = CheckTargetName(false))
        return stop;
    // The child gets target as its domain but the same sender, and counts against the same limits,
    // so nesting wins no extra lookups.
    child = std::make_unique<CSPFEvaluator>(lookup, limits, ip.data, helo.data, sender.data, target.data);
    return next;
}

int CSPFEvaluator::Matched()
{
    current = ResultOfQualifier(term.qualifier);
    return kFinish;
}

int CSPFEvaluator::TempError()
{
    current = kSPFTempError;
    code = kSPFFinished;
    return kDone;
}

int CSPFEvaluator::PermError(int code)
{
    current = kSPFPermError;
    this->code = code;
    return kDone;
}

int CSPFEvaluator::NotEvaluated(int next)
{
    current = kSPFNone;
    code = kSPFNotEvaluated;
    return next;
}

int CSPFEvaluator::CheckTargetName(bool mechanism)
{
    switch (CheckSPFName(target.data, target.length)) {
    case kSPFNameFine:
        return 0;
    case kSPFNameMalformed:
        return mechanism ? AfterVoid(kNextTerm) : PermError(kSPFFinished);
    default:
        // Reached for a name that is neither fine nor malformed; the flag carries the failure to
        // the enclosing evaluators.
        limits.failed = true;
        return PermError(kSPFFinished);
    }
}

int CSPFEvaluator::AfterVoid(int next)
{
    return limits.CountVoidLookup() ? next : PermError(kSPFFinished);
}

int CSPFEvaluator::LookupAddresses(const char* host, CStr& addresses)
{
    return six ? lookup.LookupAAAA(host, addresses) : lookup.LookupA(host, addresses);
}

bool CSPFEvaluator::AddressesMatch(const CStr& addresses, int prefix) const
{
    for (const std::string& address : SplitSPFAnswer(addresses, SIZE_MAX)) {
        // 128 stands for the full address in both families, as MatchPrefix cuts it to 32 for IPv4.
        if (MatchPrefix(ip.data, address.c_str(), prefix < 0 ? 128 : prefix))
            return true;
    }
    return false;
}

bool CSPFEvaluator::MatchPrefix(const char* ip, const char* network, int length)
{
    if (!ip || !network)
        return false;
    unsigned char client[16], base[16];
    const int width = ParseAddress(ip, client);
    if (width == 0 || ParseAddress(network, base) != width)
        return false;
    // Keeps whole within the parsed bytes, whatever length the caller gives.
    const int bits = std::clamp(length, 0, width * 8);
    const int whole = bits / 8;
    if (std::memcmp(client, base, static_cast<size_t>(whole)) != 0)
        return false;
    // Also keeps the last comparison inside the arrays: at 128 bits, whole is 16, one past their
    // end.
    if (bits % 8 == 0)
        return true;
    const unsigned mask = 0xFFu << (8 - bits % 8) & 0xFFu;
    return (client[whole] & mask) == (base[whole] & mask);
}
