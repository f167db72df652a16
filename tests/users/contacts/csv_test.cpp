// CSV address books, the contact-file opener, the folder self-test and the
// missing machine address book.

#include "tests/support/temp_folder.h"
#include "users/contacts/contact_csv_format.h"
#include "users/contacts/contact_open.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_wab_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds small address-book texts and files to the contact readers and checks the result code, the
// chosen column table and the fields of each contact. The CSV tests go through one helper, which
// gathers what a single read leaves behind into a struct. The later tests write files into a
// temporary folder and go through the opener, which picks a format by extension, and through the
// folder self-test, which counts readable files. The last test pins down the answers given where
// no machine address book can be opened.
struct CsvRead {
    int32_t result = 0;
    int table = 0;
    ContactList contacts;
};

// Every call builds its own format object, so no table or contact carries over from an earlier
// text. The result of TakeContacts is not checked, which lets failed reads return an empty list
// for inspection.
CsvRead ReadCsv(const std::string& text)
{
    CContactCSVFormat format;
    CsvRead read;
    read.result = format.Read(text);
    read.table = format.ChosenTable();
    format.TakeContacts(read.contacts);
    return read;
}

TEST(CsvRead, SeparatorAndTableChoice)
{
    // The header row alone settles the table: a row of empty values still reports table 1, though
    // the result is kContactNothing. Table 0 means no table was chosen, as for the header with
    // quoted names and for empty text, yet those two differ in result code.
    struct Case {
        const char* text;
        int32_t result;
        int table;
    } cases[] = {
        {"First Name\tLast Name\tE-mail Address\nJo\tDoe\tjo@example.com\n", kContactOk, 1},
        {"First Name,Last Name,E-mail Address\r\nJo,Doe,jo@example.com\r\n", kContactOk, 1},
        {"\"First Name\",\"Last Name\"\nJo,Doe\n", kContactNotFormat, 0},
        {"Given Name,Family Name,E-mail 1 - Value\nJo,Doe,x\n", kContactOk, 3},
        {"Primary Email,Birth Year,Screen Name\nx,1,y\n", kContactOk, 4},
        {"First Name,Last Name\n,\n", kContactNothing, 1},
        {"", kContactNothing, 0},
    };
    for (const Case& c : cases) {
        CsvRead read = ReadCsv(c.text);
        EXPECT_EQ(read.result, c.result) << c.text;
        EXPECT_EQ(read.table, c.table) << c.text;
    }
    CsvRead tabbed = ReadCsv(cases[0].text);
    ASSERT_EQ(tabbed.contacts.size(), 1u);
    EXPECT_STREQ(tabbed.contacts[0]->GetValue("EA", nullptr), "jo@example.com");
    // The record's CR is not part of the last value.
    CsvRead crlf = ReadCsv(cases[1].text);
    ASSERT_EQ(crlf.contacts.size(), 1u);
    EXPECT_STREQ(crlf.contacts[0]->GetValue("EA", nullptr), "jo@example.com");
}

TEST(CsvRead, QuotedValuesAndPrefixTitles)
{
    // Four records follow the header, but the blank one and the one holding only commas make no
    // contact, so two remain. The quoted note keeps both its line break and its comma, and the
    // last header name is matched despite its trailing space.
    CsvRead read = ReadCsv("Name Prefix,E-mail 2 Address,Notes,Primary Phone \r\n"
                           "Mr,\"a@example.com\",\"line one\nline, two\",555\r\n"
                           "\r\n"
                           ",,,\r\n"
                           "Ms,b@example.com,,\r\n");
    EXPECT_EQ(read.table, 2);
    ASSERT_EQ(read.contacts.size(), 2u);
    const CContact& first = *read.contacts[0];
    // No other name column exists here, so the prefix becomes the full name.
    EXPECT_STREQ(first.GetValue("FULL", nullptr), "Mr");
    EXPECT_STREQ(first.GetValue("EA", nullptr), "a@example.com");
    EXPECT_STREQ(first.GetValue("NOTES", nullptr), "line one\nline, two");
    const CContactField* phone = first.FindField("ADDRPHONE", "Home");
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->value, "555");
    EXPECT_TRUE(phone->IsPreferred());
    EXPECT_STREQ(read.contacts[1]->GetValue("FULL", nullptr), "Ms");
}

TEST(CsvRead, LabelledColumnsAndBirthDate)
{
    // A Type column makes no field of its own; it gives the group of the Value column beside it.
    // The leading "* " marks the entry as preferred and is cut off, so "* Home" becomes group
    // "Home".
    CsvRead labelled = ReadCsv("Name,E-mail 1 - Type,E-mail 1 - Value,Phone 1 - Type,Phone 1 - Value\n"
                               "Jo,* Home,jo@example.com,Work,555\n"
                               "Al,Other,,Mobile,777\n");
    ASSERT_EQ(labelled.contacts.size(), 2u);
    const CContactField* mail = labelled.contacts[0]->FindField("EA", nullptr);
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->group, "Home");
    EXPECT_TRUE(mail->IsPreferred());
    EXPECT_EQ(labelled.contacts[0]->FindField("ADDRPHONE", nullptr)->group, "Work");
    // The type "Other" is present but the address is empty, and without a value no field is made.
    EXPECT_EQ(labelled.contacts[1]->FindField("EA", nullptr), nullptr);
    EXPECT_EQ(labelled.contacts[1]->FindField("ADDRPHONE", nullptr)->group, "Mobile");

    // The three columns are joined as year/month/day without zero padding: 1970, 5 and 23 give
    // "1970/5/23".
    CsvRead birth = ReadCsv("Display Name\tBirth Year\tBirth Month\tBirth Day\n"
                            "Jo\t1970\t5\t23\n");
    ASSERT_EQ(birth.contacts.size(), 1u);
    EXPECT_STREQ(birth.contacts[0]->GetValue("BDAY", nullptr), "1970/5/23");
}

TEST(CsvFormat, RecognisesNamesAndIsNotWritten)
{
    // Extensions are compared case-sensitively. A null second argument leaves only the name to
    // judge by, while passing text lets "book.txt" be accepted too.
    CContactCSVFormat format;
    const std::string lines = "a\nb";
    EXPECT_TRUE(format.IsFormat("book.csv", nullptr));
    EXPECT_TRUE(format.IsFormat("book.tsv", nullptr));
    EXPECT_TRUE(format.IsFormat("book.tab", nullptr));
    EXPECT_FALSE(format.IsFormat("book.CSV", nullptr));
    EXPECT_TRUE(format.IsFormat("book.txt", &lines));
    ContactList none;
    std::string out;
    EXPECT_EQ(format.Write(&none, &out), kContactNothing);
}

TEST(ContactOpen, PicksTheFormatByExtension)
{
    // The two error endings tell the stages apart. "Format error" comes when no format takes the
    // file, as with h.txt, whose valid card does not help it; "Parse error" comes when a format
    // took it but got no contacts out.
    TempFolder folder;
    struct Case {
        const char* name;
        const char* content;
        int32_t result;
        const char* error;
    } cases[] = {
        {"a.vcf", "BEGIN:VCARD\nFN:Jo\nEND:VCARD\n", kContactOk, ""},
        {"b.vcf", "BEGIN:VCARD\nEND:VCARD\n", kContactNotFormat, ":Parse error"},
        {"c.vcf", "nothing", kContactNotFormat, ":Format error"},
        {"d.csv", "Name,E-mail Address\nJo,jo@example.com\n", kContactOk, ""},
        {"e.csv", "Unknown\nx\n", kContactNotFormat, ":Parse error"},
        {"f.dat", "VERSION#TWKCNT(integer)=1\nFULL=Jo\r\n", kContactOk, ""},
        {"g.wab", "anything\n", kContactNotFormat, ":Format error"},
        {"h.txt", "BEGIN:VCARD\nFN:Jo\nEND:VCARD\n", kContactNotFormat, ":Format error"},
        {"no-extension", "x", kContactNotFormat, ":Format error"},
    };
    for (const Case& c : cases) {
        const std::string path = folder.Write(c.name, c.content);
        std::unique_ptr<CContactFormat> format;
        std::string error;
        EXPECT_EQ(OpenContactFile(path, format, error), c.result) << c.name;
        EXPECT_EQ(error, c.result == kContactOk ? std::string() : path + c.error) << c.name;
        if (c.result == kContactOk) {
            // The opener leaves the parsed contacts inside the format object, and they are fetched
            // from there.
            ContactList contacts;
            ASSERT_EQ(format->TakeContacts(contacts), kContactOk);
            EXPECT_STREQ(contacts[0]->GetValue("FULL", nullptr), "Jo") << c.name;
        }
    }
    std::unique_ptr<CContactFormat> format;
    std::string error;
    EXPECT_EQ(OpenContactFile(folder.Path("missing.vcf"), format, error), kContactNotFormat);
}

TEST(ContactSelfTest, ReadsEveryFileOfTheGivenFolder)
{
    // Files that cannot be read are left out of the count: bad.csv lowers three to two, and
    // skip.txt is passed over despite its valid card. An absent folder gives -1 instead of a
    // count.
    TempFolder folder;
    folder.Write("csv/one.csv", "Name\nJo\n");
    folder.Write("csv/two.tsv", "Name\tNotes\nAl\tx\n");
    folder.Write("csv/bad.csv", "Unknown\nx\n");
    folder.Write("vcard/one.vcf", "BEGIN:VCARD\nFN:Jo\nEND:VCARD\n");
    folder.Write("vcard/skip.txt", "BEGIN:VCARD\nFN:Jo\nEND:VCARD\n");
    EXPECT_EQ(ContactSelfTestFolder(true, folder.Path("csv")), 2);
    EXPECT_EQ(ContactSelfTestFolder(false, folder.Path("vcard")), 1);
    EXPECT_EQ(ContactSelfTestFolder(false, folder.Path("absent")), -1);
    CContactCSVFormat csv;
    EXPECT_EQ(ContactSelfTestFile(csv, folder.Path("csv/one.csv")), kContactOk);
}

TEST(AddressBook, NotAvailableOnThisPlatform)
{
    CWABReader reader;
    EXPECT_FALSE(reader.Load());
    // The list starts with one entry so that the emptiness check proves ReadAll clears it even
    // when it fails.
    std::vector<CWABEntry> entries(1);
    std::string error;
    EXPECT_EQ(reader.ReadAll(entries, error), kContactNotOpen);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(ExportAddressBookCSV(error), kContactNotOpen);
    EXPECT_NE(error.find("not available"), std::string::npos);
    CContactWABFormat format;
    EXPECT_FALSE(format.IsFormat("a.wab", nullptr));
    EXPECT_EQ(format.Read("x"), kContactNotOffered);
}

}  // namespace
