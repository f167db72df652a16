// Mailbox address book "ab.xml": conversions to and from contacts, entries
// replaced, added and deleted with their notices to the mail root's
// listener, and the file written, read back and kept across unloading.
#include "core/xml/xml_element.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/users/mail_root_with_mailbox.h"
#include "users/contacts/contact.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_address_book.h"
#include "users/mailbox/mailbox_result.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using Attributes = std::map<std::string, std::string>;
using Fields = std::map<std::string, std::string>;  // "CODE#group" -> value

std::unique_ptr<CXMLElement> Entry(const Attributes& attributes)
{
    // Starts from the class's own empty entry, so the tests name only the attributes they care
    // about.
    std::unique_ptr<CXMLElement> entry = CMailboxAddressBook::NewEntry();
    for (const auto& [name, value] : attributes)
        entry->SetAttribute(name.c_str(), value.c_str());
    return entry;
}

Fields FieldsOf(const CContact& contact)
{
    Fields out;
    for (size_t n = 0; n < contact.Count(); ++n) {
        const CContactField* field = contact.At(n);
        // Name and group together form the key, so a work and a home number remain two fields. Of
        // two fields with the same name and group only the later one would be seen.
        out[field->name + (field->group.empty() ? "" : "#" + field->group)] = field->value;
    }
    return out;
}

Attributes AttributesOf(const CXMLElement& entry)
{
    static const char* const kNames[] = {"email", "name", "firstname", "lastname", "midname", "jobtitle",
                                         "company", "phone", "phonehome", "phonemobile", "fax"};
    Attributes out;
    // An attribute that is missing is left out, while one that is present but empty is kept as an
    // empty text. Attributes outside this list are not compared.
    for (const char* name : kNames) {
        if (const char* value = entry.GetAttribute(name))
            out[name] = value;
    }
    return out;
}

// The comparison made by the compiler lets whole lists of notices be checked at once, order
// included.
struct Notice {
    int32_t kind;
    std::string mailbox;
    std::string email;
    bool operator==(const Notice&) const = default;
};

class RecordingListener : public CMailRootListener {
public:
    std::vector<Notice> notices;
    int destroyed = 0;
    int32_t AddressChanged(int32_t kind, int32_t flag, const std::string& mailboxAddress, CUserMailbox&,
                           const std::string& email) override
    {
        EXPECT_EQ(flag, 1);
        notices.push_back({kind, mailboxAddress, email});
        // An arbitrary result, by which a test can tell that the listener's answer is passed back
        // to the caller.
        return 7;
    }
    void RootDestroyed(CMailRoot&) override { ++destroyed; }
};

class AddressBookTest : public ::testing::Test {
protected:
    // The listener is declared before the root, so it is destroyed after it and can still receive
    // the root's last call. The root in turn goes before the temporary directory that holds its
    // files.
    TempFolder temp;
    RecordingListener listener;
    std::unique_ptr<CMailRoot> root = OpenRoot();
    // The mailbox belongs to the root: this pointer has to be fetched again whenever the root is
    // replaced.
    CUserMailbox* box = root->OpenMailbox(kTestMailboxAddress);

    std::unique_ptr<CMailRoot> OpenRoot()
    {
        return OpenRootWithMailbox(temp.Path("mailroot"),
                                   [this](CMailRoot& opened) { opened.SetListener(&listener); });
    }
    std::string BookPath() const { return box->GetDirectory() + "ab.xml"; }
    std::vector<std::string> Emails()
    {
        std::vector<std::string> out;
        // Entries are numbered from 1. An entry without an address gives an empty text, so it
        // keeps its place in the result.
        for (int32_t n = 1; n <= box->Addresses().CountAddresses(); ++n) {
            CContact contact;
            EXPECT_EQ(box->Addresses().GetContactAt(n, contact), kMailboxOk);
            const char* email = contact.GetValue("EA", nullptr);
            out.push_back(email ? email : "");
        }
        return out;
    }
};

}  // namespace

TEST(AddressConversionTest, EntriesBecomeContactFields)
{
    // In the first case the name is only the nickname, because the full name is put together from
    // the stored first and last names. Without both of these the name serves as full name too.
    struct Case {
        Attributes entry;
        Fields fields;
    } cases[] = {
        {{{"email", "ann@example.com"}, {"firstname", "Ann"}, {"lastname", "Lee"}, {"name", "annie"}},
         {{"EA", "ann@example.com"}, {"NICK", "annie"}, {"FULL", "Ann Lee"}, {"FIRST", "Ann"}, {"LAST", "Lee"}}},
        // "Last, First" is split at the comma.
        {{{"name", "Last, First"}},
         {{"NICK", "Last, First"}, {"FULL", "Last, First"}, {"FIRST", "First"}, {"LAST", "Last"}}},
        // Otherwise at the first blank; a stored first name wins.
        {{{"name", "Ann Marie Lee"}},
         {{"NICK", "Ann Marie Lee"}, {"FULL", "Ann Marie Lee"}, {"FIRST", "Ann"}, {"LAST", "Marie Lee"}}},
        {{{"name", "Ann Lee"}, {"firstname", "Anna"}},
         {{"NICK", "Ann Lee"}, {"FULL", "Ann Lee"}, {"FIRST", "Anna"}, {"LAST", "Lee"}}},
        {{{"name", "Cher"}}, {{"NICK", "Cher"}, {"FULL", "Cher"}}},
        // Work and home telephones keep their groups; the same number once.
        {{{"phone", "1"}, {"phonehome", "2"}, {"phonemobile", "3"}, {"fax", "4"}, {"midname", "M"},
          {"jobtitle", "Chef"}, {"company", "Co"}},
         {{"ADDRPHONE#Work", "1"}, {"ADDRPHONE#Home", "2"}, {"PHONEMOB", "3"}, {"ADDRFAX#Work", "4"},
          {"MID", "M"}, {"JOB", "Chef"}, {"CO", "Co"}}},
        {{{"phone", "2"}, {"phonehome", "2"}}, {{"ADDRPHONE#Home", "2"}}},
    };
    for (const Case& c : cases) {
        CContact contact;
        CMailboxAddressBook::AddressToContact(*Entry(c.entry), contact);
        EXPECT_EQ(FieldsOf(contact), c.fields) << (c.entry.count("name") ? c.entry.at("name") : "phones");
    }
}

TEST(AddressConversionTest, ContactsBecomeEntriesThatReadBackTheSame)
{
    CContact contact;
    // No full name is given, so the entry's name has to be built from these two.
    contact.Add("FIRST", "Ann", nullptr, "text", 0, false);
    contact.Add("LAST", "Lee", nullptr, "text", 0, false);
    // The address without a group is taken as the entry's address, although the one for work was
    // added first.
    contact.Add("EA", "other@example.com", "Work", "ea", 0, false);
    contact.Add("EA", "ann@example.com", nullptr, "ea", 0, false);
    contact.Add("ADDRPHONE", "555 1", "Work", "phone", 0, false);
    contact.Add("ADDRPHONE", "555 2", "Home", "phone", 0, false);
    contact.Add("CO", "A & B <Ltd>", nullptr, "text", 0, false);
    contact.Add("DEPT", "not kept", nullptr, "text", 0, false);
    std::unique_ptr<CXMLElement> entry = CMailboxAddressBook::ContactToAddress(contact);
    Attributes expected = {{"name", "Ann Lee"},  {"email", "ann@example.com"}, {"firstname", "Ann"},
                           {"lastname", "Lee"},  {"phone", "555 1"},           {"phonehome", "555 2"},
                           {"company", "A & B <Ltd>"}};
    EXPECT_EQ(AttributesOf(*entry), expected);

    // Entry -> contact -> entry keeps every attribute of a full entry.
    Attributes full = {{"email", "bo@example.com"}, {"name", "Bo Ek"},     {"firstname", "Bo"},
                       {"lastname", "Ek"},          {"midname", "K"},      {"jobtitle", "Chef"},
                       {"company", "Co"},           {"phone", "1"},        {"phonehome", "2"},
                       {"phonemobile", "3"},        {"fax", "4"}};
    CContact back;
    CMailboxAddressBook::AddressToContact(*Entry(full), back);
    // All eleven attributes that are compared have a value here, so one lost in either direction
    // shows up.
    EXPECT_EQ(AttributesOf(*CMailboxAddressBook::ContactToAddress(back)), full);
}

TEST_F(AddressBookTest, EntriesAreReplacedAddedAndDeletedWithNotices)
{
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Addresses().GetAddressBook(), nullptr);  // no file: a book without root
    EXPECT_EQ(box->Addresses().SetAddressName("Ann", "ann@example.com"), kAddressAdded);
    EXPECT_EQ(box->Addresses().SetAddressEntry(Entry({{"email", "bo@example.com"}}), true), kAddressAdded);
    // An entry without an address is accepted, but it causes no notice, as the list at the end
    // shows.
    EXPECT_EQ(box->Addresses().SetAddressEntry(Entry({{"name", "no address"}}), true), kAddressAdded);
    EXPECT_EQ(box->Addresses().SetAddressEntry(nullptr, true), kMailboxBadArgument);
    EXPECT_EQ(std::string(box->Addresses().GetAddressBook()->name), "addresses");
    EXPECT_EQ(Emails(), (std::vector<std::string>{"ann@example.com", "bo@example.com", ""}));

    // Replacing an entry moves it to the end; the index finds it in any case.
    EXPECT_EQ(box->Addresses().SetAddressEntry(Entry({{"email", "ANN@example.com"}, {"name", "Ann Lee"}}), true),
              kAddressChanged);
    EXPECT_EQ(Emails(), (std::vector<std::string>{"bo@example.com", "", "ANN@example.com"}));
    EXPECT_EQ(box->Addresses().SetAddressName("Bo", "bo@EXAMPLE.com"), kAddressChanged);
    EXPECT_STREQ(box->Addresses().FindAddress("Bo@example.com")->GetAttribute("name"), "Bo");
    // An empty name leaves the stored one as it is, yet the call still reports a change and sends
    // a notice.
    EXPECT_EQ(box->Addresses().SetAddressName("", "bo@example.com"), kAddressChanged);
    EXPECT_STREQ(box->Addresses().FindAddress("bo@example.com")->GetAttribute("name"), "Bo");

    EXPECT_EQ(box->Addresses().DeleteAddress("nobody@example.com", true), kMailboxNotFound);
    // An empty address matches nothing, not even the entry that has none.
    EXPECT_EQ(box->Addresses().DeleteAddress("", true), kMailboxNotFound);
    EXPECT_EQ(box->Addresses().DeleteAddress("bo@example.com", true), kMailboxOk);
    EXPECT_EQ(box->Addresses().FindAddress("bo@example.com"), nullptr);
    CContact contact;
    EXPECT_EQ(box->Addresses().GetContact("bo@example.com", contact), kMailboxNoEntry);
    // Two entries are left, so 3 is just past the end; 0 is just before the first.
    EXPECT_EQ(box->Addresses().GetContactAt(3, contact), kMailboxNoEntry);
    EXPECT_EQ(box->Addresses().GetContactAt(0, contact), kMailboxNoEntry);
    // Removes both remaining entries, but only the one with an address gives a notice.
    box->Addresses().DeleteAllAddresses(true);
    EXPECT_EQ(box->Addresses().CountAddresses(), 0);

    const std::string me = kTestMailboxAddress;
    std::vector<Notice> expected = {
        {kAddressAdded, me, "ann@example.com"},   {kAddressAdded, me, "bo@example.com"},
        {kAddressChanged, me, "ANN@example.com"}, {kAddressChanged, me, "bo@EXAMPLE.com"},
        {kAddressChanged, me, "bo@example.com"},  {kAddressDeleted, me, "bo@example.com"},
        {kAddressDeleted, me, "ANN@example.com"},
    };
    EXPECT_EQ(listener.notices, expected);
    // Comes after the comparison because it reaches the listener as well and adds one more notice.
    EXPECT_EQ(root->NotifyAddressChange(kAddressAdded, 1, *box, "x@example.com"), 7);
    root.reset();
    EXPECT_EQ(listener.destroyed, 1);
}

TEST_F(AddressBookTest, BookIsWrittenWholeAndReadBackAfterUnloading)
{
    CContact contact;
    // The name mixes a letter outside ASCII with both kinds of quotes and the characters that XML
    // has to escape, so a mistake in writing or reading changes it.
    contact.Add("FULL", "Zoë \"Z\" O'Neil & <Co>", nullptr, "text", 0, false);
    contact.Add("EA", "zoe@example.com", nullptr, "ea", 0, false);
    EXPECT_EQ(box->Addresses().AddContact(contact, false), kAddressAdded);
    // With false as second argument the change is made without a notice. It is also still only in
    // memory, as the missing file shows.
    EXPECT_TRUE(listener.notices.empty());
    EXPECT_FALSE(std::filesystem::exists(BookPath()));

    // The mail root unloads idle mailboxes without saving them first: the
    // book must not be lost on the way.
    root->UnloadIdle(nullptr);
    ASSERT_TRUE(std::filesystem::exists(BookPath()));
    // No temporary file may be left beside the finished book.
    EXPECT_FALSE(std::filesystem::exists(BookPath() + ".tmp"));
    ToolResult lint = RunTool({"xmllint", "--noout", BookPath()}, 20000);
    // A result of -1 is accepted only where the tool is not installed at that path, so the test
    // also passes on machines without it.
    if (lint.exitCode != -1 || std::filesystem::exists("/usr/bin/xmllint")) {
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }

    root = OpenRoot();
    // The old mailbox pointer went with the old root and must not be used any more.
    box = root->OpenMailbox(kTestMailboxAddress);
    // This lookup makes the new mailbox read the book from the file, and it works in any case of
    // letters just as before the unloading.
    ASSERT_NE(box->Addresses().FindAddress("ZOE@example.com"), nullptr);
    EXPECT_STREQ(box->Addresses().FindAddress("zoe@example.com")->GetAttribute("name"), "Zoë \"Z\" O'Neil & <Co>");
    // A book read and not changed is not written again.
    std::filesystem::remove(BookPath());
    // The file was deleted first so that a needless write would show: it would bring the file
    // back.
    box->SaveAll();
    EXPECT_FALSE(std::filesystem::exists(BookPath()));
}
