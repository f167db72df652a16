// The outcomes of an SPF check: the SPF results a record gives a client
// address, and the return codes of the check and its evaluators.
#pragma once

// SPF results.
enum : int {
    kSPFPass = 0,
    kSPFFail = 1,
    kSPFSoftFail = 2,
    kSPFNeutral = 3,
    kSPFNone = 4,
    kSPFPermError = 5,  // the record is malformed or needs more lookups than allowed: no verdict
    kSPFTempError = 6,  // a DNS server failed or did not answer: ask again later
};

// Return codes of CSPFCheck::Check and CSPFEvaluator::Evaluate.
enum : int {
    kSPFFinished = 0,       // the SPF result is valid
    kSPFWaiting = -2,       // a DNS answer is outstanding: call again later
    kSPFUnknownTerm = -5,   // a term of the record breaks the grammar: result PermError
    kSPFNotEvaluated = 13,  // no record, a failed lookup or a sender's domain that cannot be asked: result None
};

// "Pass", "Fail", "SoftFail", "Neutral", "None", "PermError", "TempError";
// "Unknown" for other values.
const char* SPFResultName(int result);
