// The trimmed list reading that group and push-rule settings share: blanks
// and tabs around items go, items left empty are dropped, and a numbered
// setting is read for its own record only.
#include "mailcore/process_settings.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/xml/xml_document.h"
#include "tests/support/core/shipped_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TrimmedListSetting, TrimsItemsAndDropsEmptyOnes)
{
    // The setting is looked up by its descriptor key, so both tests load the shipped descriptor
    // first; ASSERT ends the test if that fails.
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    struct Case {
        const char* name;
        const char* line;  // GroupMembers0's value
        std::vector<std::string> expected;
    } cases[] = {
        {"plain", "a@x.test,b@x.test", {"a@x.test", "b@x.test"}},
        {"blanks and tabs around items", " a@x.test ,\tb@x.test\t, c@x.test", {"a@x.test", "b@x.test", "c@x.test"}},
        {"items of blanks alone are dropped", "a@x.test, ,\t,b@x.test", {"a@x.test", "b@x.test"}},
        {"a quoted item keeps its comma", "\" Sales, North \",a@x.test", {"Sales, North", "a@x.test"}},
        {"an empty value", "", {}},
    };
    for (const Case& c : cases) {
        CConfig config;
        const std::string text = std::string("[GroupDistributer]\nGroupMembers0=") + c.line +
                                 "\nGroupMembers1=other@x.test\n";
        config.LoadText(text.c_str());
        EXPECT_EQ(TrimmedListSetting(config, descriptor.root, ConfigKey("groupdistributer:group:members"), 0),
                  c.expected)
            << c.name;
    }
}

TEST(TrimmedListSetting, ReadsTheNamedRecordOnly)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    CConfig config;
    // Record 1 is left out on purpose: asking for it must give an empty list, not the value of
    // record 0 or 2.
    config.LoadText("[GroupDistributer]\nGroupMembers0=a@x.test\nGroupMembers2= c@x.test , d@x.test\n");
    const char* key = ConfigKey("groupdistributer:group:members");
    EXPECT_EQ(TrimmedListSetting(config, descriptor.root, key, 2), (std::vector<std::string>{"c@x.test", "d@x.test"}));
    EXPECT_TRUE(TrimmedListSetting(config, descriptor.root, key, 1).empty());
}

}  // namespace
