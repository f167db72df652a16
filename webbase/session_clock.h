// The browser's clock offset of a web session, from the times a page form
// posts: the browser's clock and the server's clock the page was made at.
#pragma once

class CWebSession;

// Sets session's clockOffset to browserTime minus serverTime in seconds
// when both are calendar date-times ("YYYYMMDDTHHMMSS", with or without
// "Z", or a date "YYYYMMDD"; each taken as written); otherwise, a time
// missing or unreadable, the offset stays as it was.
void SetClockOffset(CWebSession& session, const char* browserTime, const char* serverTime);
