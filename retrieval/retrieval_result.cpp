/*
 * Turns a UID cache result into a fixed log text. Pass only kUIDCache codes: -1 also means
 * kRetrievalNone, yet reads here as an unreadable file.
 */
#include "retrieval/retrieval_result.h"

const char* UIDCacheResultText(int result)
{
    switch (result) {
    case kUIDCacheOk:
        return "ok";
    case kUIDCacheUnreadable:
        return "Couldn't load UID file";
    case kUIDCacheTooLarge:
        return "UID file or listing too large";
    case kUIDCacheWriteFailed:
        return "Couldn't write UID file";
    default:
        return "unknown UID cache result";
    }
}
