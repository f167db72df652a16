/*
 * Tests free functions that read and write values in the "Settings" key below a vendor and
 * product, or in a named key below that. The calls name the store file themselves, so there is no
 * key to open or close, and writes are checked by reading the same file back. A table of reads
 * pins down the defaults first; the write test then changes a fresh store step by step, and some
 * of its later checks depend on the earlier writes.
 */
#include "platform/registry_settings.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bare has no Settings key and UserOnly exists only in the user tree, which the fallback cases
// need.
const char kSettingsStore[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product\\Settings]\r\n"
    "\"Folder\"=\"/srv/product\"\r\n"
    "\"Count\"=dword:00000007\r\n"
    "\"Empty\"=\"\"\r\n"
    "\"Leading\"=\"12 monkeys\"\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product\\Settings\\Import]\r\n"
    "\"Path\"=\"/srv/in\"\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Bare]\r\n"
    "[HKEY_CURRENT_USER\\Software\\Vendor\\UserOnly\\Settings]\r\n"
    "\"Folder\"=\"/home/user\"\r\n";

// A text read, or "(none)".
std::string Value(const char* subname, const char* valueName, const std::string& store)
{
    std::string text;
    return ReadRegistrySettingsValue("Vendor", subname, valueName, &text, store) ? text : "(none)";
}

std::string Setting(const char* subname, const char* setting, const char* valueName, const std::string& store)
{
    std::string text;
    return ReadRegistrySetting("Vendor", subname, setting, valueName, &text, store) ? text : "(none)";
}

TEST(RegistrySettings, ReadsTextsNumbersAndNamedSettingsWithTheirDefaults)
{
    TempFolder folder;
    const std::string store = folder.Write("data/registry.reg", kSettingsStore);
    struct Case {
        const char* subname;
        const char* setting;  // null: the key's "Settings" itself
        const char* valueName;
        const char* text;
        // 0 means that the number is not checked, as for a text without leading digits; -1 is what
        // a reader gets for a value not found.
        long number;
    } const cases[] = {
        {"Product", nullptr, "folder", "/srv/product", 0},  // names in any case
        {"Product", nullptr, "Count", "7", 7},              // a DWORD as its decimal text
        {"Product", nullptr, "Empty", "(none)", -1},        // empty: not found
        {"Product", nullptr, "Leading", "12 monkeys", 12},  // a number's leading digits
        {"Product", nullptr, "Missing", "(none)", -1},
        {"Product", nullptr, "Path", "(none)", -1},         // values do not come from below
        {"Product", "Import", "Path", "/srv/in", 0},
        {"Product", "Import", "Folder", "(none)", -1},
        {"Product", "Other", "Path", "(none)", -1},
        {"Product", "", "Folder", "(none)", -1},            // no setting named
        {"UserOnly", nullptr, "Folder", "/home/user", 0},   // the user tree stands in for a machine key
        {"Bare", nullptr, "Folder", "(none)", -1},          // a key without settings
        {"Nobody", nullptr, "Folder", "(none)", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subname) + " " + (c.setting ? c.setting : "-") + " " + c.valueName);
        if (!c.setting) {
            EXPECT_EQ(Value(c.subname, c.valueName, store), c.text);
            if (c.number != 0)
                EXPECT_EQ(ReadRegistrySettingsInt("Vendor", c.subname, c.valueName, store), c.number);
        } else {
            EXPECT_EQ(Setting(c.subname, c.setting, c.valueName, store), c.text);
        }
    }
    EXPECT_EQ(Value("Product", "Folder", folder.Path("missing.reg")), "(none)");
    EXPECT_EQ(ReadRegistrySettingsInt("Vendor", "Product", "Folder", folder.Path("missing.reg")), -1);
}

TEST(RegistrySettings, WritesGoToTheSettingsOfAnExistingKeyAndReadBack)
{
    TempFolder folder;
    const std::string store = folder.Write("data/registry.reg", kSettingsStore);

    // Written in lower case and read back capitalised: both spellings must mean the same value.
    EXPECT_EQ(WriteRegistrySettingsValue("Vendor", "Product", "folder", "/srv/moved", store), 1);
    EXPECT_EQ(Value("Product", "Folder", store), "/srv/moved");
    EXPECT_EQ(WriteRegistrySettingsValue("Vendor", "Bare", "Folder", "/srv/bare", store), 1);  // Settings made
    EXPECT_EQ(Value("Bare", "Folder", store), "/srv/bare");
    // UserOnly has no machine key, so writing must accept the user tree just as reading does.
    EXPECT_EQ(WriteRegistrySettingsValue("Vendor", "UserOnly", "Folder", "/home/moved", store), 1);
    EXPECT_EQ(Value("UserOnly", "Folder", store), "/home/moved");
    // Without the program's key nothing is written anywhere.
    EXPECT_EQ(WriteRegistrySettingsValue("Vendor", "Nobody", "Folder", "/x", store), 0);
    EXPECT_EQ(Value("Nobody", "Folder", store), "(none)");
    // A write into a missing store fails, since there is no program key to write below.
    EXPECT_EQ(WriteRegistrySettingsValue("Vendor", "Product", "Folder", "/x", folder.Path("missing.reg")), 0);

    // -1 stands last because the check after the loop looks at what it leaves: an empty text,
    // which reads as not found and so gives -1 back.
    struct Number {
        long written;
        long read;
    } const numbers[] = {{42, 42}, {0, 0}, {-7, -7}, {-1, -1}};
    for (const Number& n : numbers) {
        EXPECT_EQ(WriteRegistrySettingsInt("Vendor", "Product", "Count", n.written, store), 1) << n.written;
        EXPECT_EQ(ReadRegistrySettingsInt("Vendor", "Product", "Count", store), n.read) << n.written;
    }
    EXPECT_EQ(Value("Product", "Count", store), "(none)") << "-1 is written as an empty text";

    // A path naming a file stores its folder; anything else as it is.
    struct Path {
        // The last part decides: box.pst has a dot, so it is cut and /srv/data remains, while data
        // in /srv/v1.2/data has none. Both kinds of slash separate parts. A bare box.pst has no
        // folder to keep and is stored whole.
        const char* given;
        const char* stored;
    } const paths[] = {
        {"/srv/data/box.pst", "/srv/data"},
        {"C:\\Archive\\pst\\box.pst", "C:\\Archive\\pst"},
        {"/srv/data", "/srv/data"},
        {"/srv/v1.2/data", "/srv/v1.2/data"},  // a dot above the last part names no file
        {"box.pst", "box.pst"},
    };
    for (const Path& p : paths) {
        EXPECT_EQ(WriteRegistrySetting("Vendor", "Product", "Export", "Folder", p.given, store), 1) << p.given;
        EXPECT_EQ(Setting("Product", "Export", "Folder", store), p.stored) << p.given;
    }
    // An empty setting name is refused; it does not fall back to the Settings key itself.
    EXPECT_EQ(WriteRegistrySetting("Vendor", "Product", "", "Folder", "/srv/x", store), 0);
    EXPECT_EQ(Setting("Product", "Import", "Path", store), "/srv/in") << "another setting is left alone";
    EXPECT_EQ(Value("Product", "Leading", store), "12 monkeys");
}

}  // namespace
