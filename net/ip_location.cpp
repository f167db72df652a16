/*
 * Maps IPv4 addresses to countries through a list of address ranges, each pointing to a slot of a
 * table of places. The slot is computed from the two-letter country code, so ranges, places and
 * the saved file all share the same numbers. The table starts with built-in places; Load replaces
 * everything with a saved file, while ImportCSV adds ranges to what is there and Save writes the
 * result. A caller turns an address into a slot with Lookup, then the slot into a place with
 * GetLocation. Slot 0 doubles as the answer for no match.
 */
#include "net/ip_location.h"

#include "foundation/text/ascii_case.h"
#include "foundation/codecs/compressed_str.h"
#include "net/net_result.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>

namespace {

// The version line stands uncompressed at the start of the file; the two marks are inside the
// compressed text that follows it.
constexpr std::string_view kVersionLine = "Version01.00\n";
constexpr std::string_view kLocationsMark = "Locations\n";
constexpr std::string_view kRangesMark = "IPRanges\n";
// Three 32-bit numbers: start, end and slot of a range.
constexpr size_t kRecordSize = 12;
constexpr int kFixedMemory = 19660;
// The first 11 rows of kBuiltIn, "AA" to "BG", get their code at construction. The later ones
// start with an empty code, and Save and FindLocationByCode pass over them until ImportCSV meets
// their country and fills it in.
constexpr int kEntriesWithCode = 11;

struct BuiltInLocation {
    const char* code;
    const char* name;
    double latitude;
    double longitude;
};

// Three special codes, then countries in code order, each with one place.
constexpr BuiltInLocation kBuiltIn[] = {
    {"AA", "Missing", 0, 0},
    {"ZZ", "Reserved", 0, 0},
    {"UU", "Unknown", 0, 0},
    {"AF", "Afghanistan", 34.5167, 69.1833},
    {"AQ", "Antarctica", 0, 0},
    {"AR", "Argentina", -34.6, -58.45},
    {"AT", "Austria", 48.2, 16.3667},
    {"AU", "Australia", -34.5833, 138.5833},
    {"BD", "Bangladesh", 23.7167, 90.4167},
    {"BE", "Belgium", 50.8333, 4.3333},
    {"BG", "Bulgaria", 42.6833, 23.3167},
    {"BM", "Bermuda", 32.2833, -64.7833},
    {"BO", "Bolivia", -16.5, -68.15},
    {"BR", "Brazil", -15.7833, -47.9167},
    {"BS", "Bahamas", 25.0833, -77.35},
    {"BZ", "Belize", 17.25, -88.7667},
    {"CH", "Switzerland", 46.9167, 7.4667},
    {"CL", "Chile", -33.45, -70.6667},
    {"CN", "China", 39.9167, 116.4167},
    {"CO", "Colombia", 4.6, -74.0833},
    {"CS", "Czechoslovakia", 50.0833, 14.4667},
    {"CU", "Cuba", 23.1333, -82.3667},
    {"DE", "Germany", 52.45, 13.3},
    {"DK", "Denmark", 55.6667, 12.5833},
    {"DO", "Dominican Republic", 18.4667, -69.9},
    {"DZ", "Algeria", 36.7667, 3.05},
    {"EG", "Egypt", 30.05, 31.25},
    {"ES", "Spain", 40.4, -3.6833},
    {"ET", "Ethiopia", 9.0333, 38.7},
    {"FI", "Finland", 60.1667, 24.9333},
    {"FR", "France", 48.8667, 2.3333},
    {"GB", "United Kingdom", 54.6, -5.9167},
    {"GH", "Ghana", 5.55, -0.2167},
    {"GI", "Gibraltar", 36.1333, -5.35},
    {"GL", "Greenland", 64.1833, -51.75},
    {"GR", "Greece", 37.9667, 23.7167},
    {"GT", "Guatemala", 14.6167, -90.5167},
    {"HK", "Hong Kong", 22.2833, 114.15},
    {"HN", "Honduras", 14.1, -87.2167},
    {"HT", "Haiti", 18.5333, -72.3333},
    {"HU", "Hungary", 47.5, 19.0833},
    {"ID", "Indonesia", -6.1667, 106.8167},
    {"IE", "Ireland", 53.3333, -6.25},
    {"IL", "Israel", 31.7667, 35.2333},
    {"IN", "India", 28.6, 77.2},
    {"IR", "Iran", 35.6667, 51.4333},
    {"IS", "Iceland", 64.15, -21.95},
    {"IT", "Italy", 41.9, 12.4833},
    {"JO", "Jordan", 31.95, 35.9333},
    {"JP", "Japan", 35.6833, 139.75},
    {"KE", "Kenya", -1.2833, 36.8167},
    {"KH", "Cambodia", 11.55, 104.9167},
    {"LB", "Lebanon", 33.8667, 35.5},
    {"LK", "Sri Lanka", 6.9333, 79.85},
    {"LY", "Libya", 32.9, 13.1833},
    {"MA", "Morocco", 34.0167, -6.8333},
    {"MG", "Madagascar", -18.9167, 47.5167},
    {"MX", "Mexico", 19.4333, -99.1333},
    {"MY", "Malaysia", 3.1667, 101.7},
    {"NG", "Nigeria", 9.0833, 7.5333},
    {"NI", "Nicaragua", 12.15, -86.2833},
    {"NL", "Netherlands", 52.3667, 4.9},
    {"NO", "Norway", 59.9167, 10.75},
    {"NP", "Nepal", 27.7167, 85.3167},
    {"NZ", "New Zealand", -41.3, 174.7833},
    {"PA", "Panama", 8.9667, -79.5333},
    {"PE", "Peru", -12.05, -77.05},
    {"PH", "Philippines", 14.6, 120.9833},
    {"PK", "Pakistan", 33.7, 73.1667},
    {"PL", "Poland", 52.25, 21.0},
    {"PR", "Puerto Rico", 18.4667, -66.1167},
    {"PT", "Portugal", 38.7167, -9.1333},
    {"PY", "Paraguay", -25.2667, -57.6667},
    {"RU", "Russia", 55.75, 37.6167},
    {"SA", "Saudi Arabia", 24.6333, 46.7167},
    {"SD", "Sudan", 15.6, 32.5333},
    {"SE", "Sweden", 59.3333, 18.05},
    {"SG", "Singapore", 1.2833, 103.85},
    {"SN", "Senegal", 14.6667, -17.4333},
    {"SV", "El Salvador", 13.7, -89.2},
    {"TH", "Thailand", 13.75, 100.5167},
    {"TN", "Tunisia", 36.8, 10.1833},
    {"TR", "Turkey", 39.9333, 32.8667},
    {"UK", "United Kingdom", 54.6, -5.9167},
    {"US", "United States", 45.6, -105.9167},
    {"UY", "Uruguay", -34.8833, -56.1667},
    {"VE", "Venezuela", 10.5, -66.9167},
    {"YU", "Yugoslavia", 44.8167, 20.4667},
    {"ZA", "South Africa", -33.4833, 18.4833},
};
static_assert(sizeof kBuiltIn / sizeof kBuiltIn[0] == 89);

// Read as unsigned char, so a byte above 127 is not sign-extended into the higher ones. The bytes
// 0A 00 01 00 give 65546 whatever the byte order of the machine.
uint32_t ReadLittleEndian(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

void AppendLittleEndian(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The fields of an import line: comma-separated, each in double quotes.
std::vector<std::string> SplitQuotedFields(std::string_view line)
{
    // Starts with one empty field, so the result has a first element even for an empty line, and
    // ImportCSV may read fields[0] unchecked. A comma inside quotes stays in its field: "a,b","c"
    // gives a,b and c. The quotes themselves are dropped.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else if (c != '\r' && c != '\n')
            fields.back() += c;
    }
    return fields;
}

// A country name with its first letter upper-case and the rest lower-case.
std::string CapitalisedName(const std::string& name)
{
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = i == 0 ? AsciiToUpper(out[i]) : AsciiToLower(out[i]);
    return out;
}

}  // namespace

// Numbers the codes like two base-26 digits: "AA" is 0, "US" is 20 * 26 + 18 = 538 and "ZZ" is
// 675. Lower-case letters are refused. Text after the second letter is ignored, so a caller that
// needs exactly two letters checks the length itself. An empty code fails on its first character,
// before the second is read.
int SlotOfCountryCode(const char* code)
{
    if (!code || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z')
        return kNetFailed;
    return (code[0] - 'A') * 26 + (code[1] - 'A');
}

CIPLocation::CIPLocation()
{
    ranges.reserve(2);
    for (size_t i = 0; i < sizeof kBuiltIn / sizeof kBuiltIn[0]; ++i) {
        const BuiltInLocation& place = kBuiltIn[i];
        auto entry = std::make_unique<CIPLocationEntry>();
        entry->name = place.name;
        if (i < kEntriesWithCode)
            entry->code = place.code;
        entry->latitude = place.latitude;
        entry->longitude = place.longitude;
        // The slot is used as an index without a check, so each code in kBuiltIn must be two
        // upper-case letters.
        slots[static_cast<size_t>(SlotOfCountryCode(place.code))] = std::move(entry);
    }
}

CIPLocation::~CIPLocation() = default;

// The built-in places go too, and only the constructor puts them in.
void CIPLocation::Clear()
{
    ranges.clear();
    for (auto& slot : slots)
        slot.reset();
}

int CIPLocation::Load(const char* path)
{
    // A file last changed before the previous load is not read again. The comparison is strict
    // because times are in whole seconds: a file changed in the same second as the load is read
    // once more.
    struct stat info {};
    if (stat(path, &info) == 0 && info.st_mtime < loadTime)
        return kLocatorOk;
    // Taken before the file is read, so a change made during the reading is not older than
    // loadTime and the next call picks it up.
    loadTime = std::time(nullptr);
    Clear();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return kLocatorCannotOpen;
    char version[kVersionLine.size()];
    file.read(version, static_cast<std::streamsize>(sizeof version));
    if (static_cast<size_t>(file.gcount()) != sizeof version ||
        std::string_view(version, sizeof version) != kVersionLine)
        return kLocatorBadFile;
    std::ostringstream rest;
    rest << file.rdbuf();
    const std::string packed = rest.str();
    CCompressedStr text;
    text.Set(static_cast<int32_t>(packed.size()), packed.data());
    // Kind 1 matches the first argument Save gives to Compress.
    if (packed.empty() || text.GetKind() != 1 || text.Decompress(0, nullptr) != 0 ||
        !ReadSections(std::string(text.data, static_cast<size_t>(text.length)))) {
        // ReadSections may have stored some ranges before it failed; the table is left empty
        // rather than half filled.
        Clear();
        return kLocatorBadFile;
    }
    return kLocatorOk;
}

bool CIPLocation::ReadSections(const std::string& text)
{
    if (text.compare(0, kLocationsMark.size(), kLocationsMark) != 0)
        return false;
    // The first mark after the locations ends them. The search cannot be misled by range bytes
    // that happen to look like the mark, since those come after it.
    const size_t marks = text.find(kRangesMark, kLocationsMark.size());
    if (marks == std::string::npos)
        return false;
    const size_t first = marks + kRangesMark.size();
    // The ranges have no count of their own: their number is the remaining length divided by 12,
    // and none at all is valid. A remainder means a cut or damaged file.
    if ((text.size() - first) % kRecordSize != 0)
        return false;
    for (size_t at = first; at < text.size(); at += kRecordSize) {
        Range range{ReadLittleEndian(&text[at]), ReadLittleEndian(&text[at + 4]), ReadLittleEndian(&text[at + 8])};
        // Checked here because Lookup later hands the slot out as it stands.
        if (range.slot >= static_cast<uint32_t>(kSlotCount))
            return false;
        ranges.push_back(range);
    }

    std::string_view locations(text.data() + kLocationsMark.size(), marks - kLocationsMark.size());
    while (!locations.empty()) {
        size_t end = locations.find('\n');
        std::string_view line = locations.substr(0, end);
        locations.remove_prefix(end == std::string_view::npos ? locations.size() : end + 1);
        // code,name,latitude,longitude: the name may hold commas itself, so
        // the coordinates are taken from the end of the line.
        size_t codeEnd = line.find(',');
        // In "KR,Korea, Republic of,37.5,127.0" the code ends at index 2, the last comma is at 26
        // and the one before it at 21, so the name is everything between 2 and 21, "Korea,
        // Republic of".
        size_t longitudeStart = line.rfind(',');
        // With the only comma at index 0, longitudeStart - 1 would wrap round to npos and search
        // the whole line again, hence the test for 0.
        size_t latitudeStart = longitudeStart == std::string_view::npos || longitudeStart == 0
                                   ? std::string_view::npos
                                   : line.rfind(',', longitudeStart - 1);
        // Fewer than three commas or an empty code: the line is skipped, and the file still loads.
        if (codeEnd == 0 || codeEnd == std::string_view::npos || latitudeStart == std::string_view::npos ||
            latitudeStart <= codeEnd)
            continue;
        const std::string code(line.substr(0, codeEnd));
        const int slot = SlotOfCountryCode(code.c_str());
        if (slot < 0 || slot >= kSlotCount)
            continue;
        auto entry = std::make_unique<CIPLocationEntry>();
        entry->code = code;
        entry->name = std::string(line.substr(codeEnd + 1, latitudeStart - codeEnd - 1));
        // Copied into a string because atof needs a terminating null, which a view into the line
        // lacks. Text that is no number gives 0.
        entry->latitude = std::atof(std::string(line.substr(latitudeStart + 1, longitudeStart - latitudeStart - 1)).c_str());
        entry->longitude = std::atof(std::string(line.substr(longitudeStart + 1)).c_str());
        slots[static_cast<size_t>(slot)] = std::move(entry);
    }
    return true;
}

// Writes the layout Load expects: the plain version line, then one compressed block of places and
// ranges. Coordinates keep six decimals, so 52.45 is written as 52.450000.
int CIPLocation::Save(const char* path) const
{
    std::string text(kLocationsMark);
    char coordinates[96];
    for (const auto& entry : slots) {
        if (!entry || entry->code.empty())
            continue;
        std::snprintf(coordinates, sizeof coordinates, ",%f,%f\n", entry->latitude, entry->longitude);
        text += entry->code + "," + entry->name + coordinates;
    }
    text += kRangesMark;
    for (const Range& range : ranges) {
        AppendLittleEndian(text, range.start);
        AppendLittleEndian(text, range.end);
        AppendLittleEndian(text, range.slot);
    }
    CCompressedStr packed;
    packed.Set(static_cast<int32_t>(text.size()), text.data());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file || packed.Compress(1, -1, 0, nullptr) != 0)
        return kLocatorCannotOpen;
    file.write(kVersionLine.data(), static_cast<std::streamsize>(kVersionLine.size()));
    file.write(packed.data, packed.length);
    return file.good() ? kLocatorOk : kLocatorCannotOpen;
}

int CIPLocation::ImportCSV(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    // An empty file counts as unreadable, apart from kLocatorNoLine, which means that lines were
    // there but none could be used.
    if (!file || file.peek() == std::ifstream::traits_type::eof())
        return kLocatorUnreadable;
    int used = 0;
    std::string line;
    while (std::getline(file, line)) {
        // Data lines begin with a quote; headings and remarks without one are passed over.
        if (line.empty() || line[0] != '"')
            continue;
        const std::vector<std::string> fields = SplitQuotedFields(line);
        const uint32_t start = static_cast<uint32_t>(std::strtoul(fields[0].c_str(), nullptr, 10));
        const uint32_t end = fields.size() > 1 ? static_cast<uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10)) : 0;
        if (start == 0 || end == 0 || fields.size() < 5)
            continue;
        const int slot = SlotOfCountryCode(fields[4].c_str());
        // Slot 0 is left out because the lookups return it for no match. The length test refuses
        // longer codes, of which SlotOfCountryCode sees only the first two letters.
        if (slot < 1 || slot >= kSlotCount || fields[4].size() != 2)
            continue;
        ranges.push_back(Range{start, end, static_cast<uint32_t>(slot)});
        ++used;
        auto& entry = slots[static_cast<size_t>(slot)];
        // A place already in the slot keeps its name and coordinates, and at most gets its missing
        // code.
        if (!entry) {
            entry = std::make_unique<CIPLocationEntry>();
            entry->name = fields.size() > 6 ? CapitalisedName(fields[6]) : std::string();
        }
        if (entry->code.empty())
            entry->code = fields[4];
    }
    return used ? kLocatorOk : kLocatorNoLine;
}

int CIPLocation::Lookup(const char* address, int* slot) const
{
    *slot = 0;
    uint32_t value = 0;
    const char* part = address ? address : "";
    for (int i = 0; i < 4; ++i) {
        value = value * 256 + static_cast<uint32_t>(*part ? std::atoi(part) : 0);
        const char* dot = std::strchr(part, '.');
        part = dot ? dot + 1 : part + std::strlen(part);
    }
    if (value == 0)
        return kLocatorNoAddress;
    // Both ends belong to the range. The list is not sorted, so it is searched from the front, and
    // where ranges overlap the one added first wins.
    for (const Range& range : ranges) {
        if (range.start <= value && value <= range.end) {
            *slot = static_cast<int>(range.slot);
            return kLocatorOk;
        }
    }
    return kLocatorNotFound;
}

int CIPLocation::FindLocationByCode(const char* code) const
{
    if (!code || !*code)
        return 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const auto& entry = slots[static_cast<size_t>(slot)];
        // Compares the stored codes instead of computing the slot, so "us" finds "US", and a place
        // whose code is still empty is not found.
        if (entry && !entry->code.empty() && AsciiCompareNoCase(entry->code.c_str(), code) == 0)
            return slot;
    }
    return 0;
}

// Null for a slot out of range or without a place. The table keeps ownership: the pointer ends
// with Clear, with a Load that reads the file again, or with the object.
const CIPLocationEntry* CIPLocation::GetLocation(int slot) const
{
    return slot >= 0 && slot < kSlotCount ? slots[static_cast<size_t>(slot)].get() : nullptr;
}

int CIPLocation::GetMemorySize() const
{
    // Counts 12 bytes a range on top of the fixed part: 1000 ranges give 19660 + 12000 = 31660.
    // The number of places does not change the result.
    return kFixedMemory + static_cast<int>(kRecordSize) * static_cast<int>(ranges.size());
}
