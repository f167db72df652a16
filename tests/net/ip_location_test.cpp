/*
 * Checks the table that maps IPv4 address ranges to countries: filling it from a CSV list, looking
 * addresses up, and writing it to a compressed file and reading it back. One list of ranges feeds
 * several tests, and the same set of lookups runs on the imported and on the reloaded table, so a
 * loss in the file format shows. Damaged files are built by hand with LocatorFile() and Record(),
 * which follow the layout that Load() expects. Country code classification and the self-test of
 * the locator are covered at the end.
 */
#include "tests/support/temp_folder.h"
#include "foundation/codecs/compressed_str.h"
#include "net/country_codes.h"
#include "net/ip_location.h"
#include "net/ip_location_self_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <utime.h>

namespace {

constexpr const char* kRanges =
    "# start,end,registry,assigned,code,code3,country\n"
    "\"16777216\",\"16777471\",\"apnic\",\"1313020800\",\"AU\",\"AUS\",\"AUSTRALIA\"\n"
    "\"3232235520\",\"3232301055\",\"iana\",\"0\",\"ZZ\",\"ZZZ\",\"RESERVED\"\r\n"
    "\"3232235776\",\"3232236031\",\"x\",\"0\",\"KR\",\"KOR\",\"KOREA, REPUBLIC OF\"\n"
    "\"0\",\"100\",\"x\",\"0\",\"US\",\"USA\",\"UNITED STATES\"\n"
    "\"200\",\"0\",\"x\",\"0\",\"US\",\"USA\",\"UNITED STATES\"\n"
    "\"300\",\"400\",\"x\",\"0\",\"AA\",\"AAA\",\"MISSING\"\n"
    "\"500\",\"600\",\"x\",\"0\",\"us\",\"USA\",\"UNITED STATES\"\n"
    "\"700\",\"800\",\"x\",\"0\",\"U\",\"USA\",\"UNITED STATES\"\n"
    "\"134744064\",\"134744319\",\"arin\",\"0\",\"US\",\"USA\",\"UNITED STATES\"\n"
    "16777216,16777471,apnic,0,NZ,NZL,NEW ZEALAND\n"
    "\"3405803776\",\"3405804031\",\"apnic\",\"0\",\"KR\",\"KOR\",\"KOREA, REPUBLIC OF\"\n";

int Slot(const char* code)
{
    return SlotOfCountryCode(code);
}

// GetLocation() gives null for an empty slot, so this counts the slots in use.
int EntryCount(const CIPLocation& table)
{
    int count = 0;
    for (int slot = 0; slot < CIPLocation::kSlotCount; ++slot)
        count += table.GetLocation(slot) != nullptr;
    return count;
}

// The locator file for a text: the version line and the text compressed.
std::string LocatorFile(const std::string& text, const std::string& version = "Version01.00\n")
{
    // Only the text is compressed; the version line stays readable in front of it. Passing another
    // version, or one without its line end, gives a file that is wrong in that single point.
    CCompressedStr packed;
    packed.Set(static_cast<int32_t>(text.size()), text.data());
    EXPECT_EQ(packed.Compress(1, -1, 0, nullptr), 0);
    return version + std::string(packed.data, static_cast<size_t>(packed.length));
}

// One range as the file stores it: three 32-bit numbers, 12 bytes, lowest byte first. The slot 700
// is 0x2BC and becomes BC 02 00 00.
std::string Record(uint32_t start, uint32_t end, uint32_t slot)
{
    std::string out;
    for (uint32_t value : {start, end, slot})
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Checks the lookups that the imported ranges give.
void ExpectImportedLookups(const CIPLocation& table)
{
    struct Case {
        const char* address;
        int rc;
        int slot;
    } cases[] = {
        {"1.0.0.1", kLocatorOk, Slot("AU")},
        {"1", kLocatorOk, Slot("AU")},  // missing parts count as 0
        {"192.168.1.5", kLocatorOk, Slot("ZZ")},  // the first of two overlapping ranges wins
        {"192.168.200.1", kLocatorOk, Slot("ZZ")},
        {"8.8.8.8", kLocatorOk, Slot("US")},
        {"203.0.113.9", kLocatorOk, Slot("KR")},
        {"9.9.9.9", kLocatorNotFound, 0},
        {"0.0.0.0", kLocatorNoAddress, 0},
        {"", kLocatorNoAddress, 0},
        {"255.255.255.255", kLocatorNotFound, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, a value no case expects. The cases without a match expect 0, so they also
        // prove that Lookup() sets the slot when it fails.
        int slot = -1;
        EXPECT_EQ(table.Lookup(c.address, &slot), c.rc) << c.address;
        EXPECT_EQ(slot, c.slot) << c.address;
    }
}

TEST(IPLocation, BuiltInTableHasCodesOnlyForItsFirstElevenEntries)
{
    CIPLocation table;
    // 89 countries are built in, but only eleven carry their code text. A search by code finds
    // only those, although the others can still be reached by slot.
    EXPECT_EQ(EntryCount(table), 89);
    EXPECT_EQ(table.FindLocationByCode("au"), Slot("AU"));
    EXPECT_EQ(table.FindLocationByCode("BG"), Slot("BG"));
    EXPECT_EQ(table.FindLocationByCode("DE"), 0);  // Germany is there, without its code text
    EXPECT_EQ(table.FindLocationByCode(""), 0);
    const CIPLocationEntry* germany = table.GetLocation(Slot("DE"));
    ASSERT_NE(germany, nullptr);
    EXPECT_EQ(germany->name, "Germany");
    EXPECT_DOUBLE_EQ(germany->latitude, 52.45);
    EXPECT_TRUE(germany->code.empty());
    // One below and one past the valid slots: both must give null and not read outside the table.
    EXPECT_EQ(table.GetLocation(-1), nullptr);
    EXPECT_EQ(table.GetLocation(CIPLocation::kSlotCount), nullptr);
    int slot = -1;
    EXPECT_EQ(table.Lookup("10.1.2.3", &slot), kLocatorNotFound);
    EXPECT_EQ(table.GetMemorySize(), 19660);
}

TEST(IPLocation, ImportTakesQuotedLinesWithACountrySlotAndNamesNewCountries)
{
    TempFolder folder;
    CIPLocation table;
    EXPECT_EQ(table.ImportCSV(folder.Write("ranges.csv", kRanges).c_str()), kLocatorOk);
    EXPECT_EQ(table.GetRangeCount(), 5);
    // Each range adds 12 bytes to the size of the empty table.
    EXPECT_EQ(table.GetMemorySize(), 19660 + 5 * 12);
    ExpectImportedLookups(table);
    const CIPLocationEntry* korea = table.GetLocation(Slot("KR"));
    ASSERT_NE(korea, nullptr);
    // A country new to the table takes its name from the list, with the first letter kept and the
    // rest in lower case.
    EXPECT_EQ(korea->name, "Korea, republic of");
    EXPECT_EQ(korea->code, "KR");
    // The list says UNITED STATES, which the same rule would turn into United states. The capital
    // S shows that the built-in name was not replaced.
    EXPECT_EQ(table.GetLocation(Slot("US"))->name, "United States");  // the built-in entry kept
    // The import gives the built-in entry its code text, so it can now be found by code, in either
    // case.
    EXPECT_EQ(table.FindLocationByCode("us"), Slot("US"));
    EXPECT_EQ(table.GetLocation(Slot("NZ"))->code, "");  // an unquoted line is no range

    // The three failures are an only data row with too few fields, an empty file and a missing
    // one. The count at the end shows that none of them touched the ranges imported before.
    EXPECT_EQ(table.ImportCSV(folder.Write("none.csv", "# nothing\n\"0\",\"1\"\n").c_str()), kLocatorNoLine);
    EXPECT_EQ(table.ImportCSV(folder.Write("empty.csv", "").c_str()), kLocatorUnreadable);
    EXPECT_EQ(table.ImportCSV(folder.Path("missing.csv").c_str()), kLocatorUnreadable);
    EXPECT_EQ(table.GetRangeCount(), 5);
}

TEST(IPLocation, SavedTableLoadsBackWithItsCodedLocationsAndRanges)
{
    TempFolder folder;
    CIPLocation imported;
    ASSERT_EQ(imported.ImportCSV(folder.Write("ranges.csv", kRanges).c_str()), kLocatorOk);
    const std::string path = folder.Path("data/iplocation.dat");
    // Save() does not create folders, as the last check of this test shows, so the folder has to
    // exist first.
    std::filesystem::create_directories(folder.Path("data"));
    ASSERT_EQ(imported.Save(path.c_str()), kLocatorOk);

    CIPLocation loaded;
    ASSERT_EQ(loaded.Load(path.c_str()), kLocatorOk);
    ExpectImportedLookups(loaded);
    EXPECT_EQ(loaded.GetRangeCount(), 5);
    EXPECT_EQ(EntryCount(loaded), 11 + 2);  // the eleven coded built-ins (ZZ among them), KR and US
    // Germany has no code text, so it was not written to the file. Loading also dropped the
    // built-in entry, as the file's content replaces the table.
    EXPECT_EQ(loaded.GetLocation(Slot("DE")), nullptr);
    EXPECT_EQ(loaded.GetLocation(Slot("KR"))->name, "Korea, republic of");  // a comma in a name survives
    EXPECT_DOUBLE_EQ(loaded.GetLocation(Slot("AU"))->latitude, -34.5833);
    EXPECT_DOUBLE_EQ(loaded.GetLocation(Slot("AU"))->longitude, 138.5833);
    EXPECT_EQ(loaded.FindLocationByCode("kr"), Slot("KR"));

    // Without an import only the eleven coded built-in entries come back.
    CIPLocation plain;
    ASSERT_EQ(plain.Save(path.c_str()), kLocatorOk);
    // Loads into the table that already holds the five ranges. The file was just written again, so
    // it is not older than the last load and is read; the old ranges must be gone.
    ASSERT_EQ(loaded.Load(path.c_str()), kLocatorOk);
    EXPECT_EQ(EntryCount(loaded), 11);
    EXPECT_EQ(loaded.GetRangeCount(), 0);
    EXPECT_EQ(plain.Save(folder.Path("no/such/folder/iplocation.dat").c_str()), kLocatorCannotOpen);
}

TEST(IPLocation, AFileOlderThanTheLastLoadIsNotReadAgain)
{
    TempFolder folder;
    const std::string path = folder.Path("iplocation.dat");
    CIPLocation table;
    ASSERT_EQ(table.Save(path.c_str()), kLocatorOk);
    ASSERT_EQ(table.Load(path.c_str()), kLocatorOk);
    // The import puts five ranges in memory that the saved file does not have. Their count tells
    // below whether Load() read the file (0) or left the table alone (5).
    ASSERT_EQ(table.ImportCSV(folder.Write("ranges.csv", kRanges).c_str()), kLocatorOk);
    // The file's time is moved a minute back, before the load above. Load() then reports success
    // without reading.
    utimbuf old{std::time(nullptr) - 60, std::time(nullptr) - 60};
    ASSERT_EQ(utime(path.c_str(), &old), 0);
    EXPECT_EQ(table.Load(path.c_str()), kLocatorOk);
    EXPECT_EQ(table.GetRangeCount(), 5);  // untouched
    // A minute ahead the file counts as newer, so it is read and its empty range list replaces the
    // imported one.
    utimbuf later{std::time(nullptr) + 60, std::time(nullptr) + 60};
    ASSERT_EQ(utime(path.c_str(), &later), 0);
    EXPECT_EQ(table.Load(path.c_str()), kLocatorOk);
    EXPECT_EQ(table.GetRangeCount(), 0);
}

TEST(IPLocation, DamagedFilesAreRefusedAndLeaveTheTableEmpty)
{
    const std::string good = "Locations\nAU,Australia,1.5,2.5\nIPRanges\n" + Record(1, 2, 20);
    const std::string whole = LocatorFile(good);
    std::string flipped = whole;
    // Changes one byte near the end of the compressed data and keeps the length, so only a check
    // of the content can notice it.
    flipped[flipped.size() - 3] ^= 0x55;
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"another version", LocatorFile(good, "Version01.01\n")},
        {"version without its line end", LocatorFile(good, "Version01.00")},
        {"empty file", ""},
        {"version line alone", "Version01.00\n"},
        {"plain text after the version", "Version01.00\nLocations\nIPRanges\n"},
        {"no ranges section", LocatorFile("Locations\nAU,Australia,1,2\n")},
        {"no locations section", LocatorFile("IPRanges\n" + Record(1, 2, 20))},
        {"a part of a record", LocatorFile("Locations\nIPRanges\n" + Record(1, 2, 20) + "x")},
        {"a slot beyond the table", LocatorFile("Locations\nIPRanges\n" + Record(1, 2, 700))},
        {"a stream cut short", whole.substr(0, whole.size() - 6)},
        {"a damaged stream", flipped},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const std::string path = folder.Write("iplocation.dat", c.content);
        // A new table for each case: it starts with the 89 built-in entries, so a count of 0
        // proves that the refused load cleared them. It also has no earlier load that could make
        // Load() skip the file.
        CIPLocation table;
        EXPECT_EQ(table.Load(path.c_str()), kLocatorBadFile) << c.what;
        EXPECT_EQ(EntryCount(table), 0) << c.what;
        EXPECT_EQ(table.GetRangeCount(), 0) << c.what;
        int slot = -1;
        // The address is the number 1, which lies in the range that several of the damaged files
        // carry. No part of a refused file may stay in use.
        EXPECT_EQ(table.Lookup("0.0.0.1", &slot), kLocatorNotFound) << c.what;
    }
    // The undamaged file must load, or the refusals above could come from a fault in the helpers.
    // The lookup uses the last address of the range, which belongs to it.
    CIPLocation table;
    const std::string path = folder.Write("iplocation.dat", whole);
    ASSERT_EQ(table.Load(path.c_str()), kLocatorOk);
    int slot = -1;
    EXPECT_EQ(table.Lookup("0.0.0.2", &slot), kLocatorOk);
    EXPECT_EQ(slot, 20);
    EXPECT_EQ(table.GetLocation(20)->name, "Australia");

    CIPLocation missing;
    EXPECT_EQ(missing.Load(folder.Path("absent.dat").c_str()), kLocatorCannotOpen);
    EXPECT_EQ(EntryCount(missing), 0);  // even the built-in countries are gone
}

TEST(CountryCodes, ExactLowerCaseClassifications)
{
    // Each row holds the function to call, so one loop drives all five checks. The texts are
    // compared exactly: gb counts where GB does not, el where gr does not, and a null pointer
    // gives 0.
    struct Case {
        int (*test)(const char*);
        const char* text;
        int expected;
    } cases[] = {
        {IsEUCountryCode, "gb", 1},    {IsEUCountryCode, "GB", 0},     {IsEUCountryCode, "el", 1},
        {IsEUCountryCode, "gr", 0},    {IsEUCountryCode, "eu", 1},     {IsEUCountryCode, nullptr, 0},
        {IsUKCountryCode, "uk", 1},    {IsUKCountryCode, "ie", 0},     {IsGenericTLD, "nato", 1},
        {IsGenericTLD, "tv", 1},       {IsGenericTLD, "COM", 0},       {IsGenericTLD, "asia", 0},
        {IsUKDomainSuffix, "gb.com", 1}, {IsUKDomainSuffix, "gb", 0},  {IsUKDomainSuffix, "co.uk", 0},
        {IsEUDomainSuffix, "eu.net", 1}, {IsEUDomainSuffix, "eu.org", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(c.text), c.expected) << (c.text ? c.text : "(null)");
}

}  // namespace

// The self-test imports, saves and loads back before it looks up; a range
// list that cannot be read fails it and leaves the locator file as it was.
TEST(IPLocation, SelfTestLooksUpThroughTheSavedFileAndKeepsItWhenTheImportFails)
{
    TempFolder folder;
    const std::string ranges = folder.Write("ranges.csv", kRanges);
    const std::string data = folder.Path("iplocation.dat");
    struct Case {
        const char* address;
        std::string lines;
    } cases[] = {
        {"1.0.0.1", "1.0.0.1 AU Australia\n"},
        {"10.0.0.1", "10.0.0.1 not found\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.address);
        char* text = nullptr;
        size_t size = 0;
        // The stream writes to a buffer in memory. text and size are valid only after a flush or a
        // close, hence the fclose before they are read, and the buffer has to be freed by the
        // caller.
        FILE* out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(IPLocatorSelfTest(ranges.c_str(), data.c_str(), test.address, out), kLocatorOk);
        fclose(out);
        EXPECT_EQ(std::string(text, size), test.lines);
        free(text);
    }
    // The file that the self-test left behind is a complete locator file, with all five ranges in
    // it.
    CIPLocation saved;
    EXPECT_EQ(saved.Load(data.c_str()), kLocatorOk);
    EXPECT_EQ(saved.GetRangeCount(), 5);

    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(IPLocatorSelfTest(ranges.c_str(), data.c_str(), nullptr, out), kLocatorOk);
    fclose(out);
    // With no address given, the self-test looks up random ones, so only the number of lines can
    // be checked and not their text.
    EXPECT_EQ(std::count(text, text + size, '\n'), 100);  // one line per random address
    free(text);

    // Taken after the successful runs, so it holds a good file. The failed import must return
    // before anything is saved over it.
    const std::string before = folder.Read("iplocation.dat");
    EXPECT_EQ(IPLocatorSelfTest(folder.Path("missing.csv").c_str(), data.c_str(), "1.0.0.1", stdout),
              kLocatorUnreadable);
    EXPECT_EQ(folder.Read("iplocation.dat"), before);
}
