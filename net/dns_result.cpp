/*
 * Maps a DNS result code to a fixed English phrase held in a string literal, so the caller never
 * frees it; kDnsServerFailure, kDnsNameError and kDnsEmptyText fall to "Unknown" together with
 * numbers outside the enum.
 */
#include "net/dns_result.h"

const char* DNSResultText(int code)
{
    switch (code) {
    case kDnsOk:
        return "Success";
    case kDnsUnknownError:
        return "Unknown DNS Lookup Error";
    case kDnsWaiting:
        return "Waiting for response";
    case kDnsFailure:
        return "Failure";
    case kDnsInvalid:
        return "Invalid";
    case kDnsBadResponse:
        return "Bad DNS Response";
    case kDnsEmptyResponse:
        return "Empty DNS Response";
    case kDnsNoMX:
        return "MX not defined for domain";
    case kDnsNoNameServer:
        return "NS not found";
    case kDnsCreateFileFailed:
        return "Failed to create file";
    case kDnsOpenFileFailed:
        return "Failed to open file";
    case kDnsSeveralPolicies:
        return "Several SPF policies";
    default:
        return "Unknown";
    }
}
