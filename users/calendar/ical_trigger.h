// The moment an alarm fires, from the text of its TRIGGER property.
#pragma once

struct CICalTime;

// text is what follows "TRIGGER" on the alarm's line: a duration relative
// to start, ";RELATED=START:" or ";RELATED=END:" with a duration,
// ";VALUE=DURATION:" with a duration or ";VALUE=DATE-TIME:" with an absolute
// time. out starts as start; 0 for a null or empty text, else 1.
int ComputeTriggerTime(const char* text, const CICalTime& start, const CICalTime& end, CICalTime& out);
