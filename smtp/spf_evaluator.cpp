#include "smtp/spf_evaluator.h"

#include "message/mail_address.h"
#include "net/dns_result.h"
#include "smtp/spf_lookup.h"
#include "smtp/spf_record.h"
#include "smtp/spf_result.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// The four octets of a dotted address; false unless it is exactly one.
bool ParseDotted(const char* text, uint32_t* value)
{
    uint32_t result = 0;
    const char* at = text;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0 && *at++ != '.')
            return false;
        if (!std::isdigit(static_cast<unsigned char>(*at)))
            return false;
        uint32_t number = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*at)) && digits < 4) {
            number = number * 10 + static_cast<uint32_t>(*at++ - '0');
            ++digits;
        }
        if (number > 255 || digits > 3)
            return false;
        result = result << 8 | number;
    }
    *value = result;
    return *at == 0;
}

// name is domain or ends with "." and domain, without regard to case.
bool IsWithinDomain(const std::string& name, const CStr& domain)
{
    const size_t n = static_cast<size_t>(domain.length);
    if (n == 0 || name.size() < n || strcasecmp(name.c_str() + name.size() - n, domain.data) != 0)
        return false;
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
}

CSPFEvaluator::~CSPFEvaluator() = default;

int CSPFEvaluator::Evaluate(int depth, int* spfResult)
{
    this->depth = depth;
    code = kSPFFinished;
    current = kSPFNeutral;
    if (state == kDone) {
        *spfResult = kSPFNeutral;
        return kSPFFinished;
    }
    while (state != kDone) {
        int next = Step();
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
    case kInclude:
        return StepInclude();
    case kExists:
        return StepExists();
    case kRedirect:
        return StepRedirect();
    case kDefault:
        return StepDefault();
    case kIncludeWait:
    case kRedirectWait:
        return StepChildWait();
    case kFinish:
        return StepFinish();
    default:  // IP6 never matches; Exp is not fetched
        return kNextTerm;
    }
}

int CSPFEvaluator::StepStart()
{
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
    if (rc != kDnsOk || text.length == 0)
        return NotEvaluated(kFinish);
    record.Set(text.length, text.data);
    end = record.length;
    return kNextTerm;
}

int CSPFEvaluator::StepNextTerm()
{
    if (!scanning) {
        cursor = SkipSPFVersion(record.data ? record.data : "", end);
        scanning = true;
    }
    for (;;) {
        while (cursor < end && IsSPFSeparator(record.data[cursor]))
            ++cursor;
        if (cursor >= end) {
            if (redirect.length == 0)
                return kFinish;
            return limits.CountLookupTerm() ? kRedirect : NotEvaluated(kDone);
        }
        qualifier = '+';
        if (IsSPFCharIn(record.data[cursor], "+-~?"))
            qualifier = record.data[cursor++];
        termEnd = SPFTermEnd(record.data, cursor, end);
        int32_t nameLength = 0;
        const int kind = RecogniseSPFTerm(record.data + cursor, termEnd - cursor, &nameLength);
        term = cursor + nameLength;
        cursor = termEnd;
        targetReady = false;
        answered = false;
        hostIndex = 0;
        nameIndex = 0;
        hosts.clear();
        names.clear();
        switch (kind) {
        case kSPFTermRedirect:
            redirect.Set(termEnd - term - 1, record.data + term + 1);
            continue;
        case kSPFTermModifier:
            continue;
        case kSPFTermUnknown:
            code = kSPFUnknownTerm;
            return kFinish;
        case kSPFTermAll:
            redirect.Set(0, nullptr);
            return kAll;
        case kSPFTermA:
            return limits.CountLookupTerm() ? kA : NotEvaluated(kDone);
        case kSPFTermMX:
            return limits.CountLookupTerm() ? kMX : NotEvaluated(kDone);
        case kSPFTermPTR:
            return limits.CountLookupTerm() ? kPTR : NotEvaluated(kDone);
        case kSPFTermInclude:
            return limits.CountLookupTerm() ? kInclude : NotEvaluated(kDone);
        case kSPFTermExists:
            return limits.CountLookupTerm() ? kExists : NotEvaluated(kDone);
        case kSPFTermIP4:
            return kIP4;
        case kSPFTermIP6:
            return kIP6;
        case kSPFTermExp:
            return kExp;
        default:
            return kDefault;
        }
    }
}

int CSPFEvaluator::StepA()
{
    if (int stop = MechanismTarget())
        return stop;
    CStr addresses;
    int rc = lookup.LookupA(target.data, addresses);
    if (rc == kDnsWaiting)
        return kSPFWaiting;
    if (rc == kDnsServerFailure)
        return TempError();
    if (rc != kDnsOk)
        return AfterVoid(kNextTerm);
    return AddressesMatch(addresses, TermPrefixLength()) ? Matched() : kNextTerm;
}

int CSPFEvaluator::StepMX()
{
    if (int stop = MechanismTarget())
        return stop;
    if (!answered) {
        int rc = lookup.LookupMX(target.data, hosts);
        if (rc == kDnsWaiting)
            return kSPFWaiting;
        if (rc == kDnsServerFailure)
            return TempError();
        if (rc != kDnsOk || hosts.empty())
            return AfterVoid(kNextTerm);
        if (hosts.size() > static_cast<size_t>(CSPFLimits::kMaxMailHosts)) {
            limits.failed = true;
            return NotEvaluated(kDone);
        }
        answered = true;
    }
    const int prefix = TermPrefixLength();
    for (; hostIndex < static_cast<int>(hosts.size()); ++hostIndex) {
        CStr addresses;
        int rc = lookup.LookupA(hosts[hostIndex].c_str(), addresses);
        if (rc == kDnsWaiting)
            return kSPFWaiting;
        if (rc == kDnsServerFailure)
            return TempError();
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
        if (rc != kDnsOk)
            return AfterVoid(kNextTerm);
        names = SplitSPFAnswer(text, kMaxNames);
        answered = true;
    }
    for (; nameIndex < static_cast<int>(names.size()); ++nameIndex) {
        const std::string& name = names[nameIndex];
        if (!IsWithinDomain(name, target))
            continue;
        CStr addresses;
        int rc = lookup.LookupA(name.c_str(), addresses);
        if (rc == kDnsWaiting)
            return kSPFWaiting;
        if (rc == kDnsOk && SPFAnswerHolds(addresses, ip.data))
            return Matched();
    }
    return kNextTerm;
}

int CSPFEvaluator::StepIP4()
{
    int32_t start = 0, length = 0;
    if (!TermArgument(&start, &length))
        return kNextTerm;
    int32_t stop = start;
    while (stop < start + length && !IsSPFCharIn(record.data[stop], " ;+/~"))
        ++stop;
    const std::string network(record.data + start, static_cast<size_t>(stop - start));
    const int prefix = TermPrefixLength();
    return MatchPrefix(ip.data, network.c_str(), prefix < 0 ? 32 : prefix) ? Matched() : kNextTerm;
}

int CSPFEvaluator::StepInclude()
{
    if (depth >= kMaxDepth) {
        current = kSPFNone;
        return kFinish;
    }
    int32_t start = 0, length = 0;
    if (!TermArgument(&start, &length))
        return NotEvaluated(kFinish);
    if (GetTargetDomain() == kSPFWaiting)
        return kSPFWaiting;
    return StartChild(kIncludeWait);
}

int CSPFEvaluator::StepExists()
{
    int32_t start = 0, length = 0;
    if (!TermArgument(&start, &length))
        return kNextTerm;
    if (ExpandTarget(record.data + start, length) == kSPFWaiting)
        return kSPFWaiting;
    if (int stop = CheckTargetName(true))
        return stop;
    CStr addresses;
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
    if (ExpandTarget(redirect.data, redirect.length) == kSPFWaiting)
        return kSPFWaiting;
    redirect.Set(0, nullptr);
    return StartChild(kRedirectWait);
}

int CSPFEvaluator::StepDefault()
{
    const std::string rest(record.data + term, static_cast<size_t>(termEnd - term));
    if (strcasecmp(rest.c_str(), "=deny") == 0) {
        current = kSPFFail;
        return kFinish;
    }
    if (strcasecmp(rest.c_str(), "=allow") == 0) {
        current = kSPFPass;
        return kFinish;
    }
    return kNextTerm;
}

int CSPFEvaluator::StepChildWait()
{
    int childResult = kSPFNeutral;
    int rc = child->Evaluate(depth + 1, &childResult);
    if (rc == kSPFWaiting)
        return kSPFWaiting;
    if (limits.failed)
        return NotEvaluated(kDone);
    if (state == kRedirectWait) {
        current = childResult;
        code = rc;
        child.reset();
        return kFinish;
    }
    if (rc == kSPFNotEvaluated) {
        // The child stays, so that the trace shows the record that failed.
        current = kSPFNone;
        code = depth == 0 ? kSPFFinished : kSPFNotEvaluated;
        return kFinish;
    }
    child.reset();
    if (childResult == kSPFTempError) {
        current = kSPFTempError;
        return kDone;
    }
    if (childResult == kSPFPass)
        return Matched();
    if (childResult == kSPFNone) {
        current = kSPFNone;
        return kFinish;
    }
    return kNextTerm;
}

int CSPFEvaluator::StepFinish()
{
    while (cursor < end) {
        while (cursor < end && IsSPFSeparator(record.data[cursor]))
            ++cursor;
        if (cursor >= end)
            break;
        if (IsSPFCharIn(record.data[cursor], "+-~?"))
            ++cursor;
        const int32_t stop = SPFTermEnd(record.data, cursor, end);
        int32_t nameLength = 0;
        if (RecogniseSPFTerm(record.data + cursor, stop - cursor, &nameLength) == kSPFTermUnknown)
            code = kSPFUnknownTerm;
        cursor = stop;
    }
    return kDone;
}

void CSPFEvaluator::SetDomainFromSender()
{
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
    if (term < termEnd && (record.data[term] == ':' || record.data[term] == '=')) {
        int32_t stop = term + 1;
        while (stop < termEnd && !IsSPFCharIn(record.data[stop], "; /"))
            ++stop;
        return ExpandTarget(record.data + term + 1, stop - term - 1);
    }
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

int CSPFEvaluator::ExpandTarget(const char* text, int32_t length)
{
    if (targetReady)
        return 0;
    if (ExpandMacros(text, length, target) == kSPFWaiting)
        return kSPFWaiting;
    targetReady = true;
    return 0;
}

int CSPFEvaluator::StartChild(int next)
{
    if (int stop = CheckTargetName(false))
        return stop;
    child = std::make_unique<CSPFEvaluator>(lookup, limits, ip.data, helo.data, sender.data, target.data);
    return next;
}

int CSPFEvaluator::Matched()
{
    current = ResultOfQualifier(qualifier);
    return kFinish;
}

int CSPFEvaluator::TempError()
{
    current = kSPFTempError;
    code = kSPFFinished;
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
        return mechanism ? AfterVoid(kNextTerm) : NotEvaluated(kFinish);
    default:
        limits.failed = true;
        return NotEvaluated(kDone);
    }
}

int CSPFEvaluator::AfterVoid(int next)
{
    return limits.CountVoidLookup() ? next : NotEvaluated(kDone);
}

int CSPFEvaluator::TermPrefixLength() const
{
    return SPFPrefixLength(record.data + term, termEnd - term);
}

bool CSPFEvaluator::TermArgument(int32_t* start, int32_t* length) const
{
    if (term >= termEnd || record.data[term] != ':' || term + 1 >= termEnd)
        return false;
    *start = term + 1;
    *length = termEnd - term - 1;
    return true;
}

bool CSPFEvaluator::AddressesMatch(const CStr& addresses, int prefix) const
{
    if (prefix < 0)
        return SPFAnswerHolds(addresses, ip.data);
    for (const std::string& address : SplitSPFAnswer(addresses, SIZE_MAX)) {
        if (MatchPrefix(ip.data, address.c_str(), prefix))
            return true;
    }
    return false;
}

bool CSPFEvaluator::MatchPrefix(const char* ip, const char* network, int length)
{
    if (!ip || !*ip || !network || !*network)
        return false;
    if (length <= 0)
        return true;
    uint32_t client = 0, base = 0;
    if (!ParseDotted(ip, &client) || !ParseDotted(network, &base))
        return false;
    const uint32_t mask = length >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
    return (client & mask) == (base & mask);
}
