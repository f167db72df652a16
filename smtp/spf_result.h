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
    kSPFTempError = 6,  // a DNS server failed or did not answer: ask again later
};

// Return codes of CSPFCheck::Check and CSPFEvaluator::Evaluate.
enum : int {
    kSPFFinished = 0,       // the SPF result is valid
    kSPFWaiting = -2,       // a DNS answer is outstanding: call again later
    kSPFUnknownTerm = -5,   // the record holds a term that is not understood
    kSPFNotEvaluated = 13,  // no record, a failed lookup, a bad name, too deep or past a lookup limit
};

// "Pass", "Fail", "SoftFail", "Neutral", "None", "TempError"; "Unknown" for
// other values.
const char* SPFResultName(int result);
