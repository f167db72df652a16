// The PST address map: its load rules as a table, replacements in the
// header only, and a saved map read back as it was.
#include "archive/exchange/pst_address_map.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

TEST(PstAddressMap, LoadRules)
{
    struct Case {
        const char* file;
        const char* key;
        int contains;
        const char* applied;  // what "From: <key>" becomes
    } const cases[] = {
        // The first value stays when it is a valid address.
        {"/o=corp/cn=anna->anna@corp.example\r\n/o=corp/cn=anna->other@corp.example\r\n", "/o=corp/cn=anna", 1,
         "From: anna@corp.example"},
        // Else a later value replaces it.
        {"/o=corp/cn=bob->Bob Smith\r\n/o=corp/cn=bob->bob@corp.example\r\n", "/o=corp/cn=bob", 1,
         "From: bob@corp.example"},
        // Equal sides add nothing; sides that differ in case do.
        {"Anna@Corp.Example->Anna@Corp.Example\n", "Anna@Corp.Example", 0, "From: Anna@Corp.Example"},
        {"EX:ANNA->ex:anna\n", "EX:ANNA", 1, "From: ex:anna"},
        // An empty value deletes the key where it is applied.
        {"SMTP:->\n", "SMTP:", 0, "From: "},
        // Lines without "->" or without a key are passed over; LF alone ends
        // a line as CR LF does.
        {"no arrow here\n->x@corp.example\ncn=eve->eve@corp.example", "cn=eve", 1, "From: eve@corp.example"},
        // Keys match without regard to case.
        {"CN=Carl->carl@corp.example\r\n", "cn=carl", 1, "From: carl@corp.example"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.Write("data/pstscan/addrmap.dat", c.file);
        CPstAddressMap map(folder.Path("data/pstscan/addrmap.dat"));
        EXPECT_EQ(map.Load(), 1);
        EXPECT_EQ(map.Contains(c.key), c.contains) << c.file;
        std::string message = std::string("From: ") + c.key + "\r\n\r\nbody\r\n";
        map.Apply(message);
        EXPECT_EQ(message, std::string(c.applied) + "\r\n\r\nbody\r\n") << c.file;
    }
}

TEST(PstAddressMap, ReplacesInTheHeaderOnly)
{
    TempFolder folder;
    folder.Write("data/pstscan/addrmap.dat", "/o=corp/cn=anna->anna@corp.example\r\n/o=corp/cn=bob->bob@corp.example\r\n");
    CPstAddressMap map(folder.Path("data/pstscan/addrmap.dat"));
    map.Load();
    std::string message =
        "From: /O=CORP/CN=ANNA\r\nTo: /o=corp/cn=bob, /o=corp/cn=anna\r\nSubject: hi\r\n\r\nwritten by /o=corp/cn=anna\r\n";
    EXPECT_EQ(map.Apply(message), 3);
    EXPECT_EQ(message, "From: anna@corp.example\r\nTo: bob@corp.example, anna@corp.example\r\nSubject: hi\r\n\r\n"
                       "written by /o=corp/cn=anna\r\n");
    std::string bodyOnly = "Subject: x\r\n\r\n/o=corp/cn=bob\r\n";
    EXPECT_EQ(map.Apply(bodyOnly), 0);
    EXPECT_EQ(bodyOnly, "Subject: x\r\n\r\n/o=corp/cn=bob\r\n");
    // Without a header end the whole text is the header.
    std::string headerOnly = "To: /o=corp/cn=bob";
    EXPECT_EQ(map.Apply(headerOnly), 1);
    EXPECT_EQ(headerOnly, "To: bob@corp.example");
}

TEST(PstAddressMap, MissingFileAndRoundTrip)
{
    TempFolder folder;
    const std::string path = folder.Path("data/pstscan/addrmap.dat");
    CPstAddressMap map(path);
    EXPECT_EQ(map.Load(), 1);
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_TRUE(folder.Exists("data/pstscan"));
    std::string message = "From: /o=corp/cn=anna\r\n\r\n";
    EXPECT_EQ(map.Apply(message), 0);

    map.Add("/o=corp/cn=anna", "anna@corp.example");
    map.Add("/O=CORP/CN=ANNA", "ignored@corp.example");
    map.Add("EX:ANNA", "ex:anna");
    map.Add("SMTP:", "");
    ASSERT_EQ(map.Save(), 1);
    EXPECT_EQ(folder.Read("data/pstscan/addrmap.dat"),
              "/o=corp/cn=anna->anna@corp.example\nEX:ANNA->ex:anna\nSMTP:->\n");
    CPstAddressMap again(path);
    again.Load();
    EXPECT_EQ(again.Count(), 3u);
    EXPECT_EQ(again.Contains("/o=corp/cn=anna"), 1);
    EXPECT_EQ(again.Contains("smtp:"), 0);
    std::string applied = "From: SMTP:/o=corp/cn=anna\r\n\r\n";
    again.Apply(applied);
    EXPECT_EQ(applied, "From: anna@corp.example\r\n\r\n");
}

}  // namespace
