/*
 * Maps a block-list result code to a string literal, so the caller must not free the returned
 * text.
 */
#include "net/dnsbl_result.h"

const char* DNSBlockResultText(int code)
{
    switch (code) {
    case kBlockNotListed:
        return "Not listed";
    case kBlockListed:
        return "Listed";
    case kBlockTimeout:
        return "Timeout";
    case kBlockInvalid:
        return "Invalid";
    case kBlockFailed:
        return "Failed";
    default:
        return "Unknown";
    }
}
