// One zone of a DNS block list: the zone text as configured ("zone",
// "zone:mask" or "zone:mask:number"), read into the zone name, the answer
// bits that count as a listing and the action a listing triggers.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

// What reading a zone text gave.
enum : int {
    kZoneRead = 0,
    kZoneSwitchedOff = 1,  // the text begins "off(" (any case): nothing to add
    kZoneRefused = -1,     // a text that is no zone; the reason says why
};

class CDNSBlockZone {
public:
    static constexpr int kDefaultMask = 255;

    CDNSBlockZone(std::string name, int action, int mask = kDefaultMask, int number = 0);

    // Reads text for a zone with action. kZoneRead with zone set;
    // kZoneSwitchedOff; kZoneRefused with reason when the zone name is empty
    // or no valid DNS name, when a number is not a plain decimal number or
    // out of range (the mask 1 to 255, the second number 0 to 255), or when
    // the text has more than two colons. Blanks around the text are ignored.
    static int Read(std::string_view text, int action, std::unique_ptr<CDNSBlockZone>& zone, std::string& reason);

    // The text callers report for a listing: the result text when the last
    // listing set one, else the zone name.
    const std::string& ReportName() const { return resultText.empty() ? name : resultText; }

    int backscatter = 0;     // asked only for a null sender or a postmaster (the text holds "backscatter")
    std::string name;        // the zone name, without the colon suffix
    int mask = kDefaultMask; // bits of an answer's last octet that count as a listing
    int number = 0;          // the second number of the text; kept, not used by the lookups
    int action = 0;          // the action code a listing triggers
    std::string resultText;  // the name-zone listing's text; empty when none
    time_t errorLogged = 0;  // when an error-code answer of this zone was last logged
};
