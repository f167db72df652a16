/*
 * Checks how configuration values are read and written when a descriptor document says which keys
 * exist. A key such as test:port is resolved against the descriptor's root element to a section, a
 * stored name and a default, and the CConfig store then answers from its own text or from that
 * default. The fixture parses the descriptor before a test starts and lends out its root, while
 * the stores are built inside the tests from short texts. Fixed keys are remembered per thread
 * between reads, so several tests repeat a read, change the store or parse again to see that no
 * old answer survives.
 */
#include "foundation/text/binstr.h"
#include "foundation/time/calendar_date.h"
#include "foundation/text/sz_buf.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/other_thread.h"
#include "tests/support/temp_folder.h"
#include "foundation/rules/wild_list.h"
#include "foundation/containers/xsz_list.h"
#include "core/config/config.h"
#include "core/config/config_param.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "tests/support/foundation/binstr_text.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The expected names and defaults in the fixture's tests come from this descriptor, so a change to
// its entries has to be matched in the tables below.
const std::string kDescriptorPath = SourcePath("/tests/core/data/config/descriptor.xml");

// Turns a list of either family into one comparable string, for example items a and b into "a|b".
// It needs only count and items, which is why one template serves both.
template <class List>
std::string Joined(const List* list)
{
    // A missing list must look different from an empty one, which gives "". The list test relies
    // on this, because an empty stored value is expected to yield no list at all.
    if (!list)
        return "<null>";
    std::string joined;
    // The separator goes before each item but the first. A null item is spelled out, since
    // building a std::string from a null pointer is undefined.
    for (int32_t i = 0; i < list->count; ++i)
        joined += (i ? "|" : "") + std::string(list->items[i] ? list->items[i] : "<null>");
    return joined;
}

class ConfigAccessor : public ::testing::Test {
protected:
    // Parses the descriptor anew for each test, as the framework builds a fresh fixture every
    // time. A fatal failure here keeps the test body from running, so the tests can use root
    // without checking it.
    void SetUp() override
    {
        std::string text = TempFolder::ReadPath(kDescriptorPath);
        CStr error;
        ASSERT_EQ(descriptor.Parse(static_cast<int32_t>(text.size()), text.data(), &error), 0)
            << (error.data ? error.data : "");
        // Borrowed from descriptor and not to be deleted. It is good only until the document is
        // parsed again or destroyed.
        root = descriptor.root;
    }

    CXMLDocument descriptor;
    CXMLElement* root = nullptr;
};

// Works in two steps: the CConfigParam constructor finds the section and parameter, then
// BuildStoredKey fills the parameter's name pattern with the record numbers.
TEST_F(ConfigAccessor, KeysResolveToStoredSectionAndKey)
{
    // The section may come inside the key or separately through sectionUid, in which case the key
    // holds just the parameter uid. A record or subrecord of -1 means none was given.
    struct Case {
        const char* key;
        const char* sectionUid;
        int32_t record;
        int32_t subrecord;
        const char* section;  // null: the key does not resolve
        const char* storedKey;
    };
    // With record 5 and subrecord 2 the rule entry gives Rule5_2. A missing number counts as 0, so
    // record 5 alone gives Rule5_0, and a subrecord without a record is dropped: -1 and 3 give
    // Rule0_0, not Rule0_3. A parameter that is not numbered keeps its %d unfilled even when a
    // record is passed.
    const Case cases[] = {
        {"test:testcsv", nullptr, -1, -1, "Test", "ListTextBox"},
        {"testcsv", "test", -1, -1, "Test", "ListTextBox"},
        {"test:nosuchparameter", nullptr, -1, -1, nullptr, ""},
        {"nosuchsection:testcsv", nullptr, -1, -1, nullptr, ""},
        // a shared parameter resolves for any section; undeclared ones store in Default
        {"other:mainswitch", nullptr, -1, -1, "Other", "MainSwitch"},
        {"mainswitch", "test", -1, -1, "Test", "MainSwitch"},
        {"undeclared:mainswitch", nullptr, -1, -1, "Default", "MainSwitch"},
        // numbered records; the parameter uid keeps its own colons
        {"test:route", nullptr, 5, -1, "Test", "Route5"},
        {"test:route", nullptr, -1, 7, "Test", "Route0"},
        {"test:route:rule", nullptr, 5, 2, "Test", "Rule5_2"},
        {"test:route:rule", nullptr, 5, -1, "Test", "Rule5_0"},
        {"test:route:rule", nullptr, -1, 3, "Test", "Rule0_0"},
        {"test:notnumbered", nullptr, 5, -1, "Test", "Item%d"},
        {"test:nopattern", nullptr, 5, -1, "Test", ""},
        {"test:unnamed", nullptr, -1, -1, "Test", ""},
    };
    for (const Case& c : cases) {
        CConfigParam param(root, c.key, c.sectionUid, 0);
        SCOPED_TRACE(c.key);
        // For an unresolved key there is nothing more to ask, so storedKey in those rows is not
        // compared.
        if (!c.section) {
            EXPECT_FALSE(param.Resolved());
            continue;
        }
        // Fatal on purpose, because the calls below read names and attributes from the resolved
        // parameter.
        ASSERT_TRUE(param.Resolved());
        EXPECT_STREQ(param.StoredSectionName(), c.section);
        CStr storedKey;
        CConfig::BuildStoredKey(param, storedKey, param.GetAttribute("name", 0), c.record, c.subrecord);
        EXPECT_EQ(Text(storedKey), c.storedKey);
    }
    // A shared entry supplies what the section's own entry leaves out.
    CConfigParam greeting(root, "test:greeting", nullptr, 0);
    EXPECT_STREQ(greeting.GetChildText("default", 0), "hello");
    EXPECT_STREQ(greeting.GetChildText("description", 0),
                 "Shared entries supply what a section's own entry leaves out.");
    // A null root and an empty key must come out as unresolved, so callers can test Resolved()
    // instead of checking their arguments first.
    EXPECT_EQ(CConfigParam(nullptr, "test:port", nullptr, 0).Resolved(), false);
    EXPECT_EQ(CConfigParam(root, "", nullptr, 0).Resolved(), false);
}

// The table of keys is read from a descriptor once and goes with it: a
// document parsed again is read afresh, by a fixed key as by any other.
TEST(ConfigDescriptorTable, ADescriptorParsedAgainIsReadAfresh)
{
    // Builds a descriptor with the single key s:p, varying just the stored name and the default,
    // so that a changed answer can come only from the new descriptor.
    auto text = [](const char* storedName, const char* defaultValue) {
        return std::string("<configdescriptor><config><section uid=\"s\" name=\"S\"><parameter uid=\"p\" name=\"") +
               storedName + "\"><type>int</type><default>" + defaultValue +
               "</default></parameter></section></config><types/></configdescriptor>";
    };
    CConfig config;
    ASSERT_EQ(config.LoadText("[S]\nSecond=9\n"), 0);
    // One document object is parsed three times while the store stays the same. Anything
    // remembered for the object rather than for its current content would show up as an old
    // answer.
    CXMLDocument descriptor;
    // The store holds only Second=9. The first round looks for First, misses it and answers -1
    // with default 1; the second finds Second and answers 0 with 9; the third goes back to First
    // but must give the new default 3, not the 1 remembered from the first round.
    for (const auto& [storedName, defaultValue, result, value] :
         {std::tuple{"First", "1", -1, 1}, std::tuple{"Second", "2", 0, 9}, std::tuple{"First", "3", -1, 3}}) {
        std::string xml = text(storedName, defaultValue);
        ASSERT_EQ(descriptor.Parse(static_cast<int32_t>(xml.size()), xml.data(), nullptr), 0);
        // The same key in both forms: built from text at run time, and fixed, whose answer is
        // remembered between reads.
        for (CConfigKey key : {CConfigKey("s:p"), ConfigKey("s:p")}) {
            // None of the expected values is 0, so an accessor that leaves the output alone is
            // noticed.
            int32_t read = 0;
            EXPECT_EQ(config.GetInt(descriptor.root, key, &read), result) << storedName;
            EXPECT_EQ(read, value) << storedName;
        }
    }
}

// Every accessor, as "<result> <output>", on a table of keys.
TEST_F(ConfigAccessor, ResultsAndValuesOfEveryAccessor)
{
    // Holds a value for most kinds of accessor. Count stands only in the Default block, which
    // shows the fallback from Test, and Start has blanks around its time to show the trimming.
    CConfig stored;
    ASSERT_EQ(stored.LoadText("[Test]\nPort=2525\nGreeting=x\nLevel=high\nDays=Mon+Wed\nRoute5=fifth\n"
                              "Rule5_2=rule\nStart= 23:59 \nWhen=Sunday+always\nSecret=plain\n"
                              "Enabled=off\nQuoted=\"a\\tb\"\n"
                              "[Other]\nMainSwitch=0\n"
                              "[Default]\nCount=9\n"),
              0);
    CConfig none;
    // The odd spelling shows that the word for no flags is matched without regard to case.
    CConfig nones;
    ASSERT_EQ(nones.LoadText("[Test]\nDays=nOnE\n"), 0);
    CConfig odd;
    ASSERT_EQ(odd.LoadText("[Test]\nDays=All\nLevel=medium\nPort=abc\n"), 0);
    // Values present but not of their type: each accessor still answers 0
    // (the key is there) with what it makes of the text.
    CConfig malformed;
    ASSERT_EQ(malformed.LoadText("[Test]\nCount=12ab\nEnabled=maybe\nDays=Someday,Tue\n"
                                 "Secret=\"499602D2ZZ\"\nGreeting=\"unclosed\n"),
              0);

    // The arguments of one read. The config pointer is borrowed from the stores above, which
    // outlive the table.
    struct At {
        const CConfig* config;
        CConfigKey key;
        const char* sectionUid;
        int32_t record;
        int32_t subrecord;
    };
    using Read = std::function<std::string(const At&)>;
    // A local copy lets the lambdas capture the pointer by value; a member could be reached only
    // by capturing this.
    CXMLElement* descriptorRoot = root;
    // The result is 0 when a stored value was found, -1 when the default was used and -2 when the
    // key cannot be answered. The initial text shows whether the output was touched: an undefined
    // key leaves "unchanged", whereas a missing record clears it and gives "-1 ".
    auto asString = [descriptorRoot](const At& at) {
        CStr out("unchanged");
        int32_t result = at.config->GetString(descriptorRoot, at.key, out, at.sectionUid, at.record, at.subrecord);
        return std::to_string(result) + " " + Text(out);
    };
    auto asText = [descriptorRoot](const At& at) {
        CSZBuf out("unchanged");
        int32_t result = at.config->GetText(descriptorRoot, at.key, out, at.sectionUid, at.record, at.subrecord);
        return std::to_string(result) + " " + std::string(out.data ? out.data : "");
    };
    // This accessor returns the text itself, so there is no result code to print, and it takes no
    // subrecord. An undefined key shows as an empty string.
    auto asValue = [descriptorRoot](const At& at) {
        return at.config->GetStringValue(descriptorRoot, at.key, at.sectionUid, at.record);
    };
    // Makes a reader from a member function pointer, for the accessors that share the int32_t
    // output. The -99 tells an untouched output from a written one: for an undefined key GetLong
    // leaves it in place, while GetInt and GetTimeOfDay write 0.
    auto number = [descriptorRoot](auto accessor) {
        return [descriptorRoot, accessor](const At& at) {
            int32_t out = -99;
            int32_t result = (at.config->*accessor)(descriptorRoot, at.key, &out, at.sectionUid, at.record,
                                                    at.subrecord);
            return std::to_string(result) + " " + std::to_string(out);
        };
    };
    // Separate from number because the output is unsigned. An undefined key leaves the 99 as it
    // was.
    auto flags = [descriptorRoot](const At& at) {
        uint32_t out = 99;
        int32_t result = at.config->GetFlags(descriptorRoot, at.key, &out, at.sectionUid, at.record, at.subrecord);
        return std::to_string(result) + " " + std::to_string(out);
    };
    // Unlike GetString, GetPassword clears its output even for an undefined key, so that row
    // expects "-2 " and not "-2 unchanged".
    auto password = [descriptorRoot](const At& at) {
        CStr out("unchanged");
        int32_t result = at.config->GetPassword(descriptorRoot, at.key, out, at.sectionUid, at.record, at.subrecord);
        return std::to_string(result) + " " + Text(out);
    };
    const Read getInt = number(&CConfig::GetInt);
    const Read getLong = number(&CConfig::GetLong);
    const Read getBool = number(&CConfig::GetBool);
    const Read getChoice = number(&CConfig::GetChoice);
    const Read getTime = number(&CConfig::GetTimeOfDay);
    struct Case {
        const char* name;
        Read read;
        At at;
        const char* expected;
    };
    // Times are seconds since midnight: 23:59 is 23*3600 + 59*60 = 86340, and the default 8:30 is
    // 30600. Flags add up one bit per word, so Mon+Wed is 2 + 8 = 10, and All sets the low 24
    // bits, 16777215. In "Someday,Tue" the unknown word is skipped and 4 remains. A value taken
    // through defaultfrom still answers -1, even when the other key is stored, because the
    // requested key itself has no line.
    const Case cases[] = {
        {"int stored", getInt, {&stored, ConfigKey("test:port"), nullptr, -1, -1}, "0 2525"},
        {"int default", getInt, {&none, ConfigKey("test:port"), nullptr, -1, -1}, "-1 25"},
        {"int stored, not a number", getInt, {&odd, ConfigKey("test:port"), nullptr, -1, -1}, "0 0"},
        {"int from the Default section", getInt, {&stored, ConfigKey("test:count"), nullptr, -1, -1}, "0 9"},
        {"int undefined key", getInt, {&stored, ConfigKey("test:nosuch"), nullptr, -1, -1}, "-2 0"},
        {"int without stored name", getInt, {&stored, ConfigKey("test:unnamed"), nullptr, -1, -1}, "-2 7"},
        {"int numbered without %d", getInt, {&stored, ConfigKey("test:nopattern"), nullptr, -1, -1}, "-2 0"},
        {"long undefined key", getLong, {&stored, ConfigKey("test:nosuch"), nullptr, -1, -1}, "-2 -99"},
        {"long stored", getLong, {&stored, ConfigKey("test:port"), nullptr, -1, -1}, "0 2525"},
        {"long default", getLong, {&none, ConfigKey("test:count"), nullptr, -1, -1}, "-1 3"},
        {"bool stored", getBool, {&stored, ConfigKey("test:enabled"), nullptr, -1, -1}, "0 0"},
        {"bool default", getBool, {&none, ConfigKey("test:enabled"), nullptr, -1, -1}, "-1 1"},
        {"bool undefined key", getBool, {&stored, ConfigKey("other:enabled"), nullptr, -1, -1}, "-2 -99"},
        {"bool shared", getBool, {&stored, ConfigKey("other:mainswitch"), nullptr, -1, -1}, "0 0"},
        {"bool shared default", getBool, {&stored, ConfigKey("test:mainswitch"), nullptr, -1, -1}, "-1 1"},
        {"string stored", asString, {&stored, ConfigKey("test:greeting"), nullptr, -1, -1}, "0 x"},
        {"string default", asString, {&none, ConfigKey("test:greeting"), nullptr, -1, -1}, "-1 hello"},
        {"string undefined key", asString, {&stored, ConfigKey("test:nosuch"), nullptr, -1, -1}, "-2 unchanged"},
        {"string defaultfrom a stored value", asString, {&stored, ConfigKey("test:inherits"), nullptr, -1, -1}, "-1 x"},
        {"string defaultfrom a default", asString, {&none, ConfigKey("test:inherits"), nullptr, -1, -1}, "-1 hello"},
        {"string defaultfrom a missing key", asString, {&stored, ConfigKey("test:brokenfrom"), nullptr, -1, -1}, "-1 stays"},
        {"string defaultfrom loop ends", asString, {&none, ConfigKey("test:loopa"), nullptr, -1, -1}, "-1 a"},
        {"int defaultfrom", getInt, {&stored, ConfigKey("test:inheritsport"), nullptr, -1, -1}, "-1 2525"},
        {"string value stored", asValue, {&stored, ConfigKey("test:greeting"), nullptr, -1, -1}, "x"},
        {"string value default", asValue, {&none, ConfigKey("test:greeting"), nullptr, -1, -1}, "hello"},
        {"string value undefined key", asValue, {&stored, ConfigKey("test:nosuch"), nullptr, -1, -1}, ""},
        {"string value of a record", asValue, {&stored, ConfigKey("test:route"), nullptr, 5, -1}, "fifth"},
        {"text trimmed", asText, {&stored, ConfigKey("test:start"), nullptr, -1, -1}, "0 23:59"},
        {"text undefined key", asText, {&stored, ConfigKey("test:nosuch"), nullptr, -1, -1}, "-2 unchanged"},
        {"record stored", asString, {&stored, ConfigKey("test:route"), nullptr, 5, -1}, "0 fifth"},
        {"record missing", asString, {&stored, ConfigKey("test:route"), nullptr, 6, -1}, "-1 "},
        {"sub-record stored", asString, {&stored, ConfigKey("test:route:rule"), nullptr, 5, 2}, "0 rule"},
        {"sub-record missing", asString, {&stored, ConfigKey("test:route:rule"), nullptr, 5, -1}, "-1 "},
        {"time stored", getTime, {&stored, ConfigKey("test:start"), nullptr, -1, -1}, "0 86340"},
        {"time default", getTime, {&none, ConfigKey("test:start"), nullptr, -1, -1}, "-1 30600"},
        {"time undefined key", getTime, {&stored, ConfigKey("test:nosuch"), nullptr, -1, -1}, "-2 0"},
        {"choice stored", getChoice, {&stored, ConfigKey("test:level"), nullptr, -1, -1}, "0 2"},
        {"choice not listed", getChoice, {&odd, "level", "test", -1, -1}, "0 0"},
        {"choice default", getChoice, {&none, ConfigKey("test:level"), nullptr, -1, -1}, "-1 1"},
        {"choice without words", getChoice, {&stored, ConfigKey("test:noallowed"), nullptr, -1, -1}, "-2 -99"},
        {"flags stored", flags, {&stored, ConfigKey("test:days"), nullptr, -1, -1}, "0 10"},
        {"flags all", flags, {&odd, "days", "test", -1, -1}, "0 16777215"},
        {"flags none", flags, {&nones, ConfigKey("test:days"), nullptr, -1, -1}, "0 0"},
        {"flags default", flags, {&none, ConfigKey("test:days"), nullptr, -1, -1}, "-1 4"},
        {"flags undefined key", flags, {&none, ConfigKey("test:nosuch"), nullptr, -1, -1}, "-2 99"},
        {"flags with weekday names", flags, {&stored, ConfigKey("test:when"), nullptr, -1, -1}, "0 12"},
        {"password plain", password, {&stored, ConfigKey("test:secret"), nullptr, -1, -1}, "0 plain"},
        {"password undefined key", password, {&stored, ConfigKey("test:nosuch"), nullptr, -1, -1}, "-2 "},
        // One key read as another kind between reads of it as a number.
        {"bool of a number", getBool, {&stored, ConfigKey("test:port"), nullptr, -1, -1}, "0 1"},
        {"int after bool", getInt, {&stored, ConfigKey("test:port"), nullptr, -1, -1}, "0 2525"},
        // Present but malformed: read as far as the text allows.
        {"int malformed", getInt, {&malformed, ConfigKey("test:count"), nullptr, -1, -1}, "0 12"},
        {"long malformed", getLong, {&malformed, ConfigKey("test:count"), nullptr, -1, -1}, "0 12"},
        {"bool malformed", getBool, {&malformed, ConfigKey("test:enabled"), nullptr, -1, -1}, "0 0"},
        {"flags malformed", flags, {&malformed, ConfigKey("test:days"), nullptr, -1, -1}, "0 4"},
        {"string malformed quoting", asString, {&malformed, ConfigKey("test:greeting"), nullptr, -1, -1}, "0 \"unclosed"},
        // Not the cipher's form after all: read as plain text.
        {"password malformed", password, {&malformed, ConfigKey("test:secret"), nullptr, -1, -1}, "0 499602D2ZZ"},
        // Absent from the file: the default, answered -1.
        {"password absent", password, {&none, ConfigKey("test:secret"), nullptr, -1, -1}, "-1 "},
        {"text absent", asText, {&none, ConfigKey("test:start"), nullptr, -1, -1}, "-1 8:30"},
    };
    // A fixed key (ConfigKey) answers its second read from what the thread
    // remembered of the first; the same text read afresh answers alike. The
    // cases read one key in several ways and in several stores in turn.
    for (const Case& c : cases) {
        // Same arguments, but the key is rebuilt from its text and so is no longer fixed. The
        // assertion makes sure the third read really takes the path without a remembered answer.
        At afresh = c.at;
        afresh.key = CConfigKey(c.at.key.Text());
        ASSERT_FALSE(afresh.key.Fixed());
        EXPECT_EQ(c.read(c.at), c.expected) << c.name;
        // The order matters: the read before this one fills what the thread remembers, and this
        // one has to answer the same from it.
        EXPECT_EQ(c.read(c.at), c.expected) << c.name << ", read again";
        EXPECT_EQ(c.read(afresh), c.expected) << c.name << ", read afresh";
    }
}

TEST_F(ConfigAccessor, ReadsFollowEveryChangeOfTheStore)
{
    // A read remembers where it found its line, and a fixed key its answer:
    // each edit below must show in the next read, and a new store must never
    // answer with a deleted one's lines. The key is read as a number and as
    // text by its fixed form, and afresh, which must all agree.
    auto port = [this](const CConfig& config) {
        // Starting both outputs at -99 keeps them equal if neither read writes, and the returned
        // text would then expose the -99.
        int32_t out = -99;
        int32_t result = config.GetInt(root, ConfigKey("test:port"), &out);
        int32_t afresh = -99;
        EXPECT_EQ(config.GetInt(root, "test:port", &afresh), result);
        EXPECT_EQ(afresh, out);
        CStr text;
        EXPECT_EQ(config.GetString(root, ConfigKey("test:port"), text), result);
        // Comparing text with number works because the values used here are plain decimals; a line
        // such as Port=025 would differ as text.
        EXPECT_EQ(Text(text), std::to_string(out));
        return std::to_string(result) + " " + std::to_string(out);
    };
    auto config = std::make_unique<CConfig>();
    ASSERT_EQ(config->LoadText("[Test]\nGreeting=x\n"), 0);
    // The default is kept as it was read instead of being written out, so the later comparison
    // does not depend on its number. The rfind from position 0 is a prefix test: the read must
    // answer -1.
    const std::string unset = port(*config);
    EXPECT_EQ(unset.rfind("-1 ", 0), 0u) << unset;
    // With no line in Test, the Default block now answers, and the result changes from -1 to 0
    // because the value is stored.
    config->WriteString("Default", "Port", "26");
    EXPECT_EQ(port(*config), "0 26");
    // Test gains a line of its own, which must hide the 26 remembered from the Default block.
    config->WriteString("Test", "Port", "25");
    EXPECT_EQ(port(*config), "0 25");
    config->WriteString("Test", "Port", "24");
    EXPECT_EQ(port(*config), "0 24");
    // Removing the line has to uncover the Default block's 26 again, and removing that one too
    // leads back to the descriptor's default.
    config->RemoveKey("Test", "Port");
    EXPECT_EQ(port(*config), "0 26");
    config->RemoveKey("Default", "Port");
    EXPECT_EQ(port(*config), unset);
    // Loading into the same object must show as well, not just single edits.
    ASSERT_EQ(config->LoadText("[Test]\nPort=23\n"), 0);
    EXPECT_EQ(port(*config), "0 23");
    for (int round = 0; round < 4; ++round) {
        // The old store is destroyed before the new one is built, so the new one may get the same
        // address. Assigning make_unique directly would keep both alive for a moment and could
        // never reuse it, and the case of an answer remembered by address would go untested.
        config.reset();
        config = std::make_unique<CConfig>();
        std::string value = std::to_string(30 + round);
        ASSERT_EQ(config->LoadText(("[Test]\nPort=" + value + "\n").c_str()), 0);
        EXPECT_EQ(port(*config), "0 " + value);
    }
    // Another thread remembers for itself.
    std::string seen;
    // Reads the store left by the last round, which holds 30 + 3 = 33. Taking seen afterwards
    // relies on the helper returning once the lambda has run.
    RunOnOtherThread([&] { seen = port(*config); });
    EXPECT_EQ(seen, "0 33");
}

TEST_F(ConfigAccessor, ListsOfBothFamilies)
{
    struct Case {
        const char* stored;  // the value of the Test block's line; null: no line
        const char* key;
        int32_t result;
        const char* items;
    };
    // Empty items are dropped, and quotes protect a comma inside an item. Blanks are trimmed at
    // the ends of the whole value but not around the commas, so " x , y " gives the items "x " and
    // " y". An empty value answers 0 with no list, which differs from a missing line, where the
    // default is split instead.
    const Case cases[] = {
        {"a,,b", "test:testcsv", 0, "a|b"},
        {"\"Four,4\",\"Five\"", "test:testcsv", 0, "Four,4|Five"},
        {" x , y ", "test:testcsv", 0, "x | y"},
        {"", "test:testcsv", 0, "<null>"},
        {nullptr, "test:testcsv", -1, "one|two"},  // the default, without its line break
        {"a,b", "test:nosuch", -2, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(no line)");
        CConfig config;
        // Without a line the store stays empty, which is the way to reach the default.
        if (c.stored)
            config.WriteString("Test", "ListTextBox", c.stored);
        CSZList* list = nullptr;
        EXPECT_EQ(config.GetList(root, c.key, &list), c.result);
        // The caller owns the list it receives, so it is handed over at once; deleting null is
        // harmless for the rows that yield no list.
        std::unique_ptr<CSZList> owned(list);
        EXPECT_EQ(Joined(list), c.items);
        // The second family must split the same text in the same way and report the same result.
        CXSZList* xlist = nullptr;
        EXPECT_EQ(config.GetXSZList(root, c.key, &xlist), c.result);
        std::unique_ptr<CXSZList> xowned(xlist);
        EXPECT_EQ(Joined(xlist), c.items);
    }
}

TEST_F(ConfigAccessor, WildcardListsMatchWithoutRegardToCase)
{
    CConfig config;
    // FindMatchSz gives the index of the matching pattern, or -1. Report has no wildcard yet
    // matches "reports of today", so a pattern need only match the start of the text. The quotes
    // around a?c are not part of the pattern.
    config.WriteString("Test", "ListTextBox", "Report,*.Example.COM,\"a?c\"");
    CWildList* list = new CWildList(1, 0);  // replaced, and deleted by the accessor
    ASSERT_EQ(config.GetWildList(root, "test:testcsv", &list), 0);
    // Must come after the call: the pointer that list held before has been deleted by then, and
    // owning it earlier would delete it twice.
    std::unique_ptr<CWildList> owned(list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 3);
    EXPECT_EQ(list->FindMatchSz("reports of today"), 0);
    EXPECT_EQ(list->FindMatchSz("mail.example.com"), 1);
    EXPECT_EQ(list->FindMatchSz("ABC"), 2);
    EXPECT_EQ(list->FindMatchSz("other"), -1);

    config.WriteString("Test", "ListTextBox", "");
    EXPECT_EQ(config.GetWildList(root, "test:testcsv", &list), 0);
    // The call above has already deleted the list that owned still points to, so the pointer is
    // let go without a second delete.
    owned.release();
    EXPECT_EQ(list, nullptr);
    // A list is passed in again to show that an undefined key also deletes the caller's old list
    // and leaves null.
    list = new CWildList(1, 0);
    EXPECT_EQ(config.GetWildList(root, "test:nosuch", &list), -2);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ConfigAccessor, SetStringStoresOnlyWhatDiffersFromTheDefault)
{
    CConfig config;
    ASSERT_EQ(config.LoadText("[Default]\nGreeting=hi\n[Test]\nGreeting=old\nCount=5\n"), 0);
    CStr value;
    // A text parameter: the Default block's value removes the key, an empty
    // value is a value of its own.
    EXPECT_EQ(config.SetString(root, "test:greeting", "hi"), -2);
    // Only the line in Test goes; the Default block keeps its own. Searching for "greeting" also
    // shows that stored names are found without regard to case.
    EXPECT_EQ(config.DefaultSection()->Find("greeting") != nullptr, true);
    EXPECT_EQ(config.FindSection("test")->Find("greeting"), nullptr);
    EXPECT_EQ(config.SetString(root, "test:greeting", ""), 0);
    // The 0 proves that an empty line was really stored. Had the key been removed, the read would
    // have fallen back to hi from the Default block.
    EXPECT_EQ(config.GetString(root, "test:greeting", value), 0);
    EXPECT_EQ(Text(value), "");
    EXPECT_EQ(config.SetString(root, "test:greeting", nullptr), 0);
    EXPECT_EQ(config.SetString(root, "test:greeting", "new"), 0);
    // Another type: the descriptor's default (the Default block lacks the
    // key) and an empty value both remove it.
    EXPECT_EQ(config.SetString(root, "test:count", "3"), -2);
    // After the removal the read answers -1 with the descriptor's 3, so the earlier Count=5 is
    // gone.
    int32_t count = 0;
    EXPECT_EQ(config.GetInt(root, "test:count", &count), -1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(config.SetString(root, "test:count", "4"), 0);
    EXPECT_EQ(config.SetString(root, "test:count", ""), -2);
    // An undefined key answers -2 just as a removal does, so the result alone does not tell the
    // two apart.
    EXPECT_EQ(config.SetString(root, "test:nosuch", "4"), -2);
    // SetInt always writes.
    EXPECT_EQ(config.SetInt(root, "test:count", 3), 0);
    // The result 0 shows that the 3 is stored now, although it equals the default that SetString
    // would have removed.
    EXPECT_EQ(config.GetInt(root, "test:count", &count), 0);
    EXPECT_EQ(config.SetInt(root, "test:nosuch", 3), -2);
    // Records land under their own keys.
    EXPECT_EQ(config.SetString(root, "test:route:rule", "r", nullptr, 2, 1), 0);
    CStr out;
    config.WriteText(out);
    // What is left of all the edits: greeting ends as new, Count=3 comes from SetInt, and record 2
    // with subrecord 1 became Rule2_1. The blank lines count too, as the whole text is compared.
    EXPECT_EQ(Text(out), "[Default]\nGreeting=hi\n\n[Test]\nGreeting=new\nCount=3\nRule2_1=r\n\n\n");

    // Without a Default block nothing is removed for equalling the descriptor's default.
    CConfig bare;
    // The same value was removed in the store above; here it is written and answers 0.
    EXPECT_EQ(bare.SetString(root, "test:count", "3"), 0);
}

TEST_F(ConfigAccessor, ValuesWithControlCharactersSurviveAFileRoundTrip)
{
    TempFolder folder;
    std::string path = folder.Path("quarn.cfg");
    // These hold characters that have a meaning in the file itself: line breaks, quotes,
    // backslashes, equals signs, a section header and outer blanks, which a plain value would lose
    // to trimming.
    const std::string values[] = {
        "CR\rLF\nTAB\tend", "say \"hi\"", "C:\\quarn\\", "\\\"", "\"", "\"quoted\"", "=a=b=",
        "\n[Default]\nGreeting=injected", "\t leading and trailing blanks \t",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        // One store writes and another reads, so the value can reach the second one only through
        // the file.
        CConfig written(path.c_str());
        ASSERT_EQ(written.SetString(root, "test:greeting", value.c_str()), 0);
        ASSERT_EQ(written.SaveFile(nullptr), 0);
        CConfig read(path.c_str());
        ASSERT_EQ(read.Load(), 0);
        CStr out;
        ASSERT_EQ(read.GetString(root, "test:greeting", out), 0);
        EXPECT_EQ(Text(out), value);
        // Had the value with [Default] in it been written with a raw line break, loading would
        // have created that section.
        EXPECT_EQ(read.DefaultSection(), nullptr);
    }
}

TEST(ConfigDateWords, WeekdayAndMonthWordsExpandAtTheEnd)
{
    // The word stands in the middle to show that it is taken out and its names are appended:
    // "third" moves up to index 1 and the days start at index 2.
    CXSZList list;
    list.AddCopy("first");
    list.AddCopy("$weekdays$");
    list.AddCopy("third");
    ExpandDateWords(list);
    // The expected names come from GetDayNames, so the test holds for whatever names and order
    // that function gives.
    CXSZList days;
    GetDayNames(days);
    ASSERT_EQ(days.count, 7);
    // Three entries less the word plus seven days make nine. The loop below depends on this count
    // for its indexes.
    ASSERT_EQ(list.count, 9);
    EXPECT_STREQ(list.items[0], "first");
    EXPECT_STREQ(list.items[1], "third");
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_STREQ(list.items[2 + i], days.items[i]);

    CXSZList months;
    months.AddCopy("$months$");
    ExpandDateWords(months);
    ASSERT_EQ(months.count, 12);
    // Comparing the first and last names catches one month being repeated twelve times without
    // fixing any spelling.
    EXPECT_STRNE(months.items[0], months.items[11]);
}

}  // namespace
