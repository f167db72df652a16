/*
 * Runs CRegistryKey against registry export texts written into a temporary folder, comparing
 * returned values, trace texts and the file afterwards. One way of reading names a root and a full
 * path in a single call; the other calls Open first and then reads or writes relative to the key
 * held open. Open's answer and IsOpen must be read together, since a key found in the user tree
 * opens with answer 0. Writes need full access and go to the store file, where a second object
 * finds them.
 */
#include "tests/support/temp_folder.h"
#include "platform/registry_key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Lines end in CR LF in the first part and in LF after it. Some entries must not be read as
// values: the hex data, the comment and the text without a closing quote. Folder is given twice,
// and the later one is expected.
const char kStore[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\r\n"
    "\"NameServer\"=\"192.0.2.53 192.0.2.54\"\r\n"
    "\"Domain\"=dword:0000000a\r\n"
    "\"Quoted\"=\"say \\\"hi\\\" C:\\\\temp\"\r\n"
    "\"Blob\"=hex:01,02\r\n"
    "\"Empty\"=\"\"\r\n"
    "; \"Hidden\"=\"comment\"\r\n"
    "\"Open\"=\"no end\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product]\n"
    "  \"Folder\" = \"x\"\n"
    "\"Folder\"=\"/srv/product\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product\\Setup]\n"
    "\"Major\"=dword:00000005\n"
    "\"Build\"=\"15.2 final\"\n"
    "[HKEY_CURRENT_USER\\Software\\Vendor\\UserOnly]\n"
    "\"User\"=\"not machine\"\n";

// The value read at a path, or "(none)".
std::string Read(const CRegistryKey& key, int root, const char* path, const char* name)
{
    std::string value;
    return key.ReadValueAtPath(root, path, name, &value, nullptr) ? value : "(none)";
}

TEST(RegistryKey, ValuesAtAPathByRootPathAndNameInAnyCase)
{
    TempFolder folder;
    CRegistryKey key(folder.Write("data/registry.reg", kStore));
    const char* tcpip = "CurrentControlSet\\Services\\Tcpip\\Parameters";
    struct Case {
        // Root 0 starts at the machine's SYSTEM key and root 1 at its SOFTWARE key, so paths leave
        // those parts out; root 2 finds nothing.
        int root;
        const char* path;
        const char* name;
        const char* expected;
    } cases[] = {
        {0, tcpip, "NameServer", "192.0.2.53 192.0.2.54"},
        {0, "currentcontrolset/services/TCPIP/parameters/", "nameserver", "192.0.2.53 192.0.2.54"},
        {0, tcpip, "DOMAIN", "10"},  // a DWORD reads as its decimal text
        {0, tcpip, "Quoted", "say \"hi\" C:\\temp"},
        {0, tcpip, "Blob", "(none)"},
        {0, tcpip, "Empty", "(none)"},
        {0, tcpip, "Hidden", "(none)"},
        {0, tcpip, "Open", "(none)"},
        {0, "CurrentControlSet\\Services\\Tcpip", "NameServer", "(none)"},  // values do not nest
        {1, tcpip, "NameServer", "(none)"},
        {1, "Vendor\\Product", "Folder", "/srv/product"},
        {1, "\"Vendor\"\\Product\\Setup\\", "major", "5"},
        {1, "Vendor\\UserOnly", "User", "(none)"},  // the user tree is not the machine's
        {2, "Vendor\\Product", "Folder", "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(key, c.root, c.path, c.name), c.expected) << c.path << " " << c.name;
    EXPECT_EQ(Read(CRegistryKey(folder.Path("missing.reg")), 0, tcpip, "NameServer"), "(none)");

    long number = 0;
    EXPECT_EQ(key.ReadIntAtPath(1, "Vendor\\Product\\Setup", "Build", &number, nullptr), 1);
    // Digits are read up to the first other character, so "15.2 final" gives 15.
    EXPECT_EQ(number, 15);
    EXPECT_EQ(key.ReadIntAtPath(1, "Vendor\\Product\\Setup", "Major", &number, nullptr), 1);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(key.KeyExistsAtPath(1, "Vendor", nullptr), 1);  // above a named key
    // Names are matched by whole parts: Prod is only the beginning of Product.
    EXPECT_EQ(key.KeyExistsAtPath(1, "Vendor\\Prod", nullptr), 0);
}

TEST(RegistryKey, AMissingThirdLevelFailsAfterTwoOpensAndTracesEachStep)
{
    TempFolder folder;
    CRegistryKey key(folder.Write("r.reg", kStore));
    std::string trace, value;
    EXPECT_EQ(key.ReadValueAtPath(1, "Vendor\\Product\\Missing", "Major", &value, &trace), 0);
    EXPECT_EQ(trace, "OpenKey Vendor:SUCCESS\nOpenKey Product:SUCCESS\nOpenKey Missing:FAILURE\n");
    EXPECT_EQ(key.KeyExistsAtPath(1, "Vendor\\Product\\Missing", nullptr), 0);

    trace.clear();
    EXPECT_EQ(key.Open("Vendor", "Product", CRegistryKey::kOpenFullAccess | CRegistryKey::kOpen64BitView, &trace), 1);
    EXPECT_EQ(key.ReadValue("Setup", "MAJOR", &value, &trace), 1);
    EXPECT_EQ(value, "5");
    // Setup holds two values, hence ReadKey 2; Major comes first and matches, so Build is not
    // compared. The trace shows the stored spelling although MAJOR was asked for.
    EXPECT_EQ(trace,
              "OpenKey Vendor\\Product64bit:SUCCESS\nOpenKey Setup64bit:SUCCESS\n"
              "ReadKey 2\nReadKey Cmp:Major\nReadKey REG_DWORD:5\n");

    // Answer 1 does not prove that a key is open: the key opened above is closed again and none
    // takes its place.
    EXPECT_EQ(key.Open("", nullptr, 0, nullptr), 1);  // no name: nothing opened
    EXPECT_FALSE(key.IsOpen());
}

TEST(RegistryKey, AKeyOnlyInTheUserTreeOpensAnsweringZeroAndReadsThere)
{
    TempFolder folder;
    CRegistryKey key(folder.Write("r.reg", kStore));
    std::string trace, value;
    EXPECT_EQ(key.Open("Vendor", "UserOnly", 0, &trace), 0);
    EXPECT_TRUE(key.IsOpen());
    // The machine tree is tried first and fails, then the user tree succeeds; the 0 tells the
    // caller which one is open.
    EXPECT_EQ(trace, "OpenKey Vendor\\UserOnly:FAILURE\nOpenKey Vendor\\UserOnly:SUCCESS\n");
    EXPECT_EQ(key.ReadValue(nullptr, "user", &value, nullptr), 1);
    EXPECT_EQ(value, "not machine");
    trace.clear();
    EXPECT_EQ(key.ReadValue(nullptr, "Missing", &value, &trace), 0);
    EXPECT_EQ(trace, "ReadKey 1\nReadKey Cmp:User\n");
    key.Close();
    EXPECT_EQ(key.ReadValue(nullptr, "user", &value, nullptr), 0);
    EXPECT_EQ(key.Open("Nobody", nullptr, 0, nullptr), 0);
    EXPECT_FALSE(key.IsOpen());
}

TEST(RegistryKey, WrittenTextsAreReadBackAndTheRestOfTheFileIsKept)
{
    TempFolder folder;
    const std::string store = folder.Write("data/registry.reg", kStore);
    CRegistryKey key(store);
    ASSERT_EQ(key.Open("Vendor", "Product", 0, nullptr), 1);
    EXPECT_EQ(key.WriteValue("Settings", "Dir", "x"), 0);  // read-only
    ASSERT_EQ(key.Open("Vendor", "Product", CRegistryKey::kOpenFullAccess, nullptr), 1);
    // Product has no Settings key in the store, so this write also makes it.
    EXPECT_EQ(key.WriteValue("Settings", "Dir", "C:\\Program Files\\\"q\""), 1);
    EXPECT_EQ(key.WriteValue(nullptr, "folder", "/srv/new"), 1);  // replaces, whatever the case
    EXPECT_EQ(key.WriteValue("Settings", "Dir", "second"), 1);

    // A new object has to get the values from the file, which shows that the writes reached it.
    CRegistryKey again(store);
    EXPECT_EQ(Read(again, 1, "Vendor\\Product\\Settings", "Dir"), "second");
    EXPECT_EQ(Read(again, 1, "Vendor\\Product", "Folder"), "/srv/new");
    EXPECT_EQ(Read(again, 0, "CurrentControlSet\\Services\\Tcpip\\Parameters", "Domain"), "10");
    std::ifstream file(store);
    std::stringstream text;
    text << file.rdbuf();
    // Reads skip the comment line and the hex value, yet a rewrite has to carry both over
    // unchanged.
    EXPECT_NE(text.str().find("; \"Hidden\"=\"comment\""), std::string::npos);
    EXPECT_NE(text.str().find("\"Blob\"=hex:01,02"), std::string::npos);

    CRegistryKey fresh(folder.Path("new/registry.reg"));
    EXPECT_EQ(fresh.Open("Vendor", nullptr, CRegistryKey::kOpenFullAccess, nullptr), 0);  // nothing yet
    EXPECT_FALSE(fresh.IsOpen());
}

}  // namespace
