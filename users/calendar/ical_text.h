// Pieces of calendar content lines: TEXT value escaping and unescaping,
// parameter scanning outside double quotes, component kind names and zone
// names in TZID parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CBinStr;

// Component kinds as bits.
enum : int {
    kICalKindEvent = 1,
    kICalKindTodo = 2,
    kICalKindJournal = 4,
    kICalKindCard = 8,
    kICalKindNote = 16,
    kICalKindFreeBusy = 256,
    kICalKindTimeZone = 512,
    kICalKindUnknown = 4096,
};

// Unfolds (a line break followed by a blank or tab goes with that
// character), turns "\," into "," and "\n" into CR LF, copies other
// backslash sequences as they are. Returns 1.
int DecodeText(const char* text, CBinStr& out);
// Escapes LF as "\n" (dropping a CR before it) and "," as "\," (an escaped
// comma stays as it is), folding with CR LF TAB before every 76th input
// character since the start or the last fold.
void EncodeText(const char* text, CBinStr& out);

// The first ":" or ";" outside double quotes from start, or null at the end
// of the text; *separator gets the character, *next the text after it (the
// end of the text when none is found).
const char* NextParamSeparator(const char* start, const char** next, char* separator);
// The text after the first ":" outside double quotes; null when none.
const char* ValueAfterParams(const char* text);
// Adds every piece up to each ":" or ";" outside quotes; the list's count.
int32_t SplitParams(const char* text, std::vector<std::string>& list);
// The first stop character not escaped by the escape character, or null.
const char* SkipToUnescaped(const char* text, char stop, char escape);
// Cuts a zone name at its last ";" and trims double quotes from both ends.
void CutZoneName(std::string& name);

// The kind whose name the text begins with (ignoring case); unknown for a
// null or other text.
int KindFromName(const char* text);
// The first known kind named after a "BEGIN:" in the text, calendars and
// zones aside; unknown otherwise.
int KindOfText(const char* text);
// Names by the second numbering: 5 VTODO, 6 VJOURNAL, 7 VFREEBUSY, 8
// VTIMEZONE, 13 VNOTE, anything else VEVENT.
const char* KindName(int kind);
void AppendKindName(int kind, CBinStr& out);
// CLASS values: "PUBLIC" 1, "PRIVATE" 2, "CONFIDENTIAL" 3 (exact case);
// otherwise for any other value or none.
int ClassFromText(const char* value, int otherwise);
// ACTION values: "EMAIL" 1, "DISPLAY" 2, "AUDIO" 3, "PROCEDURE" 4; 0 for
// any other value or none.
int ActionFromText(const char* value);
// The ACTION text of kinds 1-4, null for any other.
const char* ActionName(int kind);
// Appends "UID:", prefix and number.
void WriteUID(const char* prefix, int32_t number, CBinStr& out);
