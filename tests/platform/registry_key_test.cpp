#include "tests/support/temp_folder.h"
#include "platform/registry_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The value read, or "(none)".
std::string Read(const CRegistryKey& key, int root, const char* path, const char* name)
{
    char* value = nullptr;
    int found = key.ReadValueAtPath(root, path, name, &value, 0);
    EXPECT_EQ(found != 0, value != nullptr);
    std::string text = value ? value : "(none)";
    std::free(value);
    return text;
}

TEST(RegistryKey, StringValuesOfTheStoreByRootPathAndName)
{
    TempFolder folder;
    const std::string store = folder.Write("data/registry.reg",
                                           "Windows Registry Editor Version 5.00\r\n"
                                           "\r\n"
                                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\r\n"
                                           "\"NameServer\"=\"192.0.2.53 192.0.2.54\"\r\n"
                                           "\"Domain\"=dword:00000001\r\n"
                                           "\"Quoted\"=\"say \\\"hi\\\" C:\\\\temp\"\r\n"
                                           "; \"Hidden\"=\"comment\"\r\n"
                                           "\"Open\"=\"no end\r\n"
                                           "\r\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product]\n"
                                           "  \"Folder\" = \"x\"\n"
                                           "\"Folder\"=\"/srv/product\"\n"
                                           "[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\Product]\n"
                                           "\"User\"=\"not machine\"\n");
    CRegistryKey key(store);
    const char* tcpip = "CurrentControlSet\\Services\\Tcpip\\Parameters";
    struct Case {
        int root;
        const char* path;
        const char* name;
        const char* expected;
    } cases[] = {
        {0, tcpip, "NameServer", "192.0.2.53 192.0.2.54"},
        {0, "currentcontrolset/services/TCPIP/parameters/", "nameserver", "192.0.2.53 192.0.2.54"},
        {0, tcpip, "Domain", "(none)"},  // not a string
        {0, tcpip, "Quoted", "say \"hi\" C:\\temp"},
        {0, tcpip, "Hidden", "(none)"},
        {0, tcpip, "Open", "(none)"},
        {0, "CurrentControlSet\\Services\\Tcpip", "NameServer", "(none)"},  // keys do not nest
        {1, tcpip, "NameServer", "(none)"},
        {1, "Vendor\\Product", "Folder", "/srv/product"},
        {1, "Vendor\\Product", "User", "(none)"},
        {2, "Vendor\\Product", "Folder", "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(key, c.root, c.path, c.name), c.expected) << c.path << " " << c.name;
    EXPECT_EQ(Read(CRegistryKey(folder.Path("missing.reg")), 0, tcpip, "NameServer"), "(none)");
}

}  // namespace
