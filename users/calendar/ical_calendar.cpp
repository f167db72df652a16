/*
 * Cuts an iCalendar text into components and collects the time zones it defines. Parse takes the
 * text over, finds and pairs the BEGIN: and END: lines, ends each outermost component with a NUL
 * and hands the piece to AddComponent. Time zones get a copy of their text and go into the zone
 * table; other components point into text_, so they must go before it does or receive their own
 * copy when taken out. Zone lookups try the calendar's table, then one process-wide calendar
 * filled on first use.
 */
#include "users/calendar/ical_calendar.h"

#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_text.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace {

struct BuiltinZone {
    float hours;
    const char* tzid;
    const char* name;
};

// Later rows hide earlier ones of the same TZID.
const BuiltinZone kBuiltinZones[] = {
    {-1, "WAT", "West African Time"},
    {-10, "AHST", "Alaska-Hawaii Standard Time"},
    {-10, "CAT", "Central Alaska Time"},
    {-10, "HST", "Hawaii Standard Time"},
    {-11, "NT", "Nome Time"},
    {-12, "IDLW", "International Date Line West "},
    {-2, "AT", "Azores Time"},
    {-3, "EBT", "Eastern Brazilian Time"},
    {-3.5f, "NT", "Newfoundland Time"},
    {-4, "AST", "Atlantic Standard Time"},
    {-4, "WBT", "Western Brazilian Time"},
    {-5, "EST", "Eastern Standard Time"},
    {-6, "CST", "Central Standard Time"},
    {-7, "MST", "Mountain Standard Time"},
    {-8, "PST", "Pacific Standard Time"},
    {-9, "YST", "Yukon Standard Time"},
    {-5, "US/EASTERN", "USA Eastern"},
    {-5, "US/CENTRAL", "USA Central"},
    {-7, "US/MOUNTAIN", "USA Mountain"},
    {-7, "US/PACIFIC", "USA Pacific"},
    {-9, "US/ALASKA", "USA Alaska"},
    {-10, "US/HAWAII", "USA  Hawaii"},
    {-11, "US/BERING", "USA Bering"},
    {0, "GMT", "Greenwich Mean Time"},
    {0, "UT", "Universal Time"},
    {0, "UTC", "Universal Co-ordinated Time"},
    {0, "WET", "Western European Time"},
    {1, "CET", "Central Europe Time"},
    {10, "GST", "Guam Standard Time"},
    {10, "SAKT", "Sakhalin Time Time"},
    {10, "VLAT", "Vladivostok Time"},
    {11, "MAGT", "Magadan Time"},
    {12, "IDLE", "International Date Line East"},
    {12, "NZST", "New Zealand Standard Time"},
    {12, "PETT", "Petropavlovsk-Kamchatski Time"},
    {2, "EET", "Eastern Europe Time"},
    {3, "MSK", "Moscow Time"},
    {3.5f, "IRT", "Iran Time"},
    {4, "SAMT", "Samara Time"},
    {5, "TJT", "Tadjikistan/Pakistan Time"},
    {5, "TMT", "Turkmanistan Time"},
    {5, "YEKT", "Yekaterinburg Time"},
    {6, "LKT", "Lankan/Bangla Desh Time"},
    {6, "NOVT", "Novosibirsk Time"},
    {6, "OMST", "Omsk Time"},
    {6.5f, "MMT", "Myanmar Time"},
    {7, "ICT", "Indochina Time"},
    {7, "KRAT", "Krasnoyarsk Time"},
    {7, "WAST", "West Australian Standard Time"},
    {7, "WIT", "West Indonesia Time"},
    {8, "BNT", "Brunei Time"},
    {8, "CIT", "Central Indonesia Time"},
    {8, "CST", "China Standard Time"},
    {8, "IRKT", "Irkutsk Time"},
    {8, "ULAT", "Ulan Bator Time"},
    {9, "EIT", "East Indonesia Time"},
    {9, "JST", "Japan Standard Time"},
    {9, "KST", "Korea Standard Time"},
    {9, "YAKT", "Yakutsk Time"},
    {9.5f, "ACST", "Australian Central Standard Time"},
};

char* SkipLineBreaks(char* p)
{
    while (*p == '\r' || *p == '\n')
        ++p;
    return p;
}

char* NameEnd(char* name)
{
    while (*name && *name != '\r' && *name != '\n')
        ++name;
    return name;
}

// A line that begins or ends a component: "BEGIN:" (any case) or "END:",
// then the component's name up to the line's end.
struct ComponentMark {
    char* line;
    char* lineEnd;
    // Points into the text, so it holds only while the text stays in place; the NUL that Parse
    // writes at lineEnd falls just outside it.
    std::string_view name;
    bool begin;
};

// The BEGIN: and END: lines from p to end, in order.
std::vector<ComponentMark> FindComponentMarks(char* p, char* end)
{
    std::vector<ComponentMark> marks;
    while (p < end) {
        char* const lineEnd = NameEnd(p);
        if (lineEnd - p >= 6 && strncasecmp(p, "BEGIN:", 6) == 0)
            marks.push_back({p, lineEnd, std::string_view(p + 6, lineEnd - p - 6), true});
        else if (lineEnd - p >= 4 && std::strncmp(p, "END:", 4) == 0)
            marks.push_back({p, lineEnd, std::string_view(p + 4, lineEnd - p - 4), false});
        p = SkipLineBreaks(lineEnd);
        if (p == lineEnd)  // a NUL inside the text ends it
            break;
    }
    return marks;
}

// For each BEGIN mark the END mark that closes it (kNoEnd when none): an
// END closes the innermost open component of its name, and every component
// opened inside it and still open stays without an end. One pass with a
// stack, and for each name the stack places of its open components.
constexpr size_t kNoEnd = static_cast<size_t>(-1);

// Relies on the marks being in text order. An index enters and leaves the stack at most once, so
// the time grows linearly with the marks even for badly nested text. For BEGIN:VEVENT,
// BEGIN:VALARM, END:VEVENT the third mark closes the first: endOf[0] is 2 and endOf[1] stays
// kNoEnd.
std::vector<size_t> MatchComponentEnds(const std::vector<ComponentMark>& marks)
{
    std::vector<size_t> endOf(marks.size(), kNoEnd);
    std::vector<size_t> open;
    std::unordered_map<std::string_view, std::vector<size_t>> openByName;
    for (size_t i = 0; i < marks.size(); ++i) {
        const ComponentMark& mark = marks[i];
        if (mark.begin) {
            if (!mark.name.empty()) {
                open.push_back(i);
                openByName[mark.name].push_back(i);
            }
            continue;
        }
        auto named = openByName.find(mark.name);
        if (named == openByName.end() || named->second.empty())
            continue;
        const size_t closed = named->second.back();
        // Needs no check for an empty stack, because closed is still in open: an index is pushed
        // to both stacks together and popped from both together. For the same reason the top of
        // open is also the last entry under its own name.
        for (;;) {
            const size_t top = open.back();
            open.pop_back();
            openByName[marks[top].name].pop_back();
            if (top == closed)
                break;
        }
        endOf[closed] = i;
    }
    return endOf;
}

}  // namespace

CICalendar::CICalendar() = default;

CICalendar::~CICalendar()
{
    // Components borrow the text and zones may hold components: both go
    // before the text.
    components_.clear();
    headerLines_.reset();
    ownZones_.reset();
}

int CICalendar::Parse(CStr& text)
{
    // Components and header lines point into the old text, so they go before MoveFrom replaces it.
    // Zones are kept, so those of an earlier Parse are still in the table.
    components_.clear();
    headerLines_.reset();
    text_.MoveFrom(text);
    if (!text_.data || text_.length <= 0)
        return kCalendarMalformed;
    char* const data = text_.data;
    // The text ends at its first NUL, as the searches below read it.
    char* const end = data + strnlen(data, static_cast<size_t>(text_.length));
    int result = kCalendarMalformed;
    if (char* calendar = strcasestr(data, "BEGIN:VCALENDAR")) {
        char* p = SkipLineBreaks(calendar + 15);
        char* begin = strcasestr(p, "BEGIN:");
        if (begin) {
            char* headerEnd = begin;
            // Steps back over the line breaks before the first BEGIN:. When a component follows
            // BEGIN:VCALENDAR directly, headerEnd equals p and headerLines_ stays null.
            while (headerEnd > p && (headerEnd[-1] == '\r' || headerEnd[-1] == '\n'))
                --headerEnd;
            if (headerEnd > p) {
                *headerEnd = 0;
                headerLines_ = std::make_unique<CICalLineBuffer>();
                headerLines_->Borrow(static_cast<int32_t>(headerEnd - p), p);
                headerLines_->SplitLines();
            }
        }
        // Each outermost component that ends is added whole (what it holds
        // inside, alarms too, stays in its text); one that never ends is
        // passed over, and what it holds is looked at as if it stood alone.
        const std::vector<ComponentMark> marks =
            begin ? FindComponentMarks(begin, end) : std::vector<ComponentMark>();
        const std::vector<size_t> endOf = MatchComponentEnds(marks);
        for (size_t i = 0; i < marks.size();) {
            if (!marks[i].begin || endOf[i] == kNoEnd) {
                ++i;
                continue;
            }
            char* const start = marks[i].line;
            char* const endOfEnd = marks[endOf[i]].lineEnd;
            // All marks were found before the first NUL is written below, because
            // FindComponentMarks would stop at it. The string copy is needed since AddComponent
            // takes a NUL-terminated name and the view has no terminator of its own.
            const std::string componentName(marks[i].name);
            i = endOf[i] + 1;
            *endOfEnd = 0;
            AddComponent(componentName.c_str(), static_cast<int32_t>(endOfEnd - start), start);
            result = kCalendarOk;
        }
        return result;
    }
    if (char* begin = strcasestr(data, "BEGIN:")) {
        char* const name = begin + 6;
        char* const nameEnd = NameEnd(name);
        const std::string componentName(name, nameEnd);
        const std::string endLine = "END:" + componentName;
        char* const found = componentName.empty() ? nullptr : std::strstr(SkipLineBreaks(nameEnd), endLine.c_str());
        if (found) {
            char* const endOfEnd = found + endLine.size();
            *endOfEnd = 0;
            AddComponent(componentName.c_str(), static_cast<int32_t>(endOfEnd - data), data);
            return kCalendarOk;
        }
    }
    // Reached without any BEGIN:, or with one whose END: is not found. Searching for the line
    // break as well keeps "END:" in the middle of a line from cutting the text.
    if (char* cut = std::strstr(data, "\nEND:"))
        *cut = 0;
    AddComponent("VEVENT", static_cast<int32_t>(std::strlen(data)), data);
    return kCalendarOk;
}

void CICalendar::AddComponent(const char* name, int32_t length, char* text)
{
    if (!name)
        return;
    if (strcasecmp(name, "VTIMEZONE") == 0) {
        if (length <= 0 || !text)
            return;
        // A zone can outlive this text, since its table may belong to the caller or be taken away,
        // so its component owns a copy.
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (!copy)
            return;
        std::memcpy(copy, text, length);
        copy[length] = 0;
        // The false keeps Prepare, which GetProperty runs, from reading DTSTART as the start of an
        // event.
        auto component = std::make_unique<CICalComponent>(false);
        component->SetText(KindFromName(name), length, &copy);
        const char* tzidValue = component->GetProperty(5, "TZID:");
        const std::string tzid = tzidValue ? tzidValue : "";
        CICalTimeZoneTable& table = EnsureZoneTable();
        // A TZID already in the table keeps its zone object and only gets the new component, so
        // times that point at the zone stay valid.
        if (CICalTimeZone* zone = table.Find(tzid.c_str())) {
            zone->SetComponent(component);
            return;
        }
        auto zone = std::make_unique<CICalTimeZone>(tzid.c_str());
        zone->SetComponent(component);
        table.Add(std::move(zone));
        return;
    }
    if (length <= 0 || !text)
        return;
    auto component = std::make_unique<CICalComponent>(true);
    component->SetBorrowedText(this, name, length, text);
    components_.push_back(std::move(component));
}

std::unique_ptr<CICalComponent> CICalendar::TakeComponent(int32_t index)
{
    if (index < 0 || index >= ComponentCount())
        return nullptr;
    std::unique_ptr<CICalComponent> component = std::move(components_[index]);
    components_.erase(components_.begin() + index);
    // Prepare runs while the calendar's text and zone table are at hand; the copy then frees the
    // component from text_. The component still keeps its pointer to this calendar, so the
    // calendar must be alive for zone lookups made through it.
    component->Prepare();
    component->MakeOwnCopy();
    return component;
}

std::vector<std::unique_ptr<CICalComponent>> CICalendar::TakeComponents()
{
    std::vector<std::unique_ptr<CICalComponent>> taken = std::move(components_);
    components_.clear();
    for (const std::unique_ptr<CICalComponent>& component : taken) {
        component->Prepare();
        component->MakeOwnCopy();
    }
    return taken;
}

CICalComponent* CICalendar::GetComponent(int32_t index) const
{
    return index >= 0 && index < ComponentCount() ? components_[index].get() : nullptr;
}

// Destroys the calendar's own zones, so no time may still point at one of them. It has to be
// called before Parse for the VTIMEZONEs to land in the lent table; after a null table the next
// zone added creates a new one.
void CICalendar::UseZoneTable(CICalTimeZoneTable* table)
{
    ownZones_.reset();
    zones_ = table;
}

std::unique_ptr<CICalTimeZoneTable> CICalendar::TakeZoneTable()
{
    // Only an owned table is detached, and the next zone added then starts a new one; a lent table
    // stays in use.
    if (ownZones_)
        zones_ = nullptr;
    return std::move(ownZones_);
}

CICalTimeZoneTable& CICalendar::EnsureZoneTable()
{
    if (!zones_) {
        ownZones_ = std::make_unique<CICalTimeZoneTable>();
        zones_ = ownZones_.get();
    }
    return *zones_;
}

CICalTimeZone* CICalendar::FindZone(const char* tzid)
{
    CICalTimeZone* zone = zones_ ? zones_->Find(tzid) : nullptr;
    // The registry must not ask itself: a miss would call FindZone on the same object without end.
    if (!zone && !isRegistry_)
        zone = GetZoneRegistry().FindZone(tzid);
    return zone;
}

void CICalendar::AddBuiltinZones()
{
    CICalTimeZoneTable& table = EnsureZoneTable();
    for (const BuiltinZone& row : kBuiltinZones) {
        auto zone = std::make_unique<CICalTimeZone>(row.tzid);
        // Offsets go in as seconds: -3.5 hours becomes -12600. Rows are added in order without a
        // lookup first, so a repeated TZID such as CST (-6, then 8) adds two zones and the row
        // order matters.
        zone->AddFixedOffset(static_cast<double>(row.hours * 3600.0f), row.name);
        table.Add(std::move(zone));
    }
}

void CICalendar::LoadAsRegistry(const char* path)
{
    // Set before anything is parsed, so that a zone lookup during loading cannot re-enter
    // GetZoneRegistry while its statics are still being initialized.
    isRegistry_ = true;
    std::ifstream file(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!content.empty()) {
        CStr text(static_cast<int32_t>(content.size()), content.data());
        Parse(text);
    }
    AddBuiltinZones();
}

CICalendar& GetZoneRegistry()
{
    // The calendar is constructed first, then the initializer of built loads it exactly once, even
    // when several threads arrive together. The relative path is resolved against the working
    // directory at that first call.
    static CICalendar registry;
    static const bool built = [] {
        registry.LoadAsRegistry("./data/timezones.ics");
        return true;
    }();
    (void)built;
    return registry;
}
