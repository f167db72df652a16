// vCard and xCard reading and writing, checked against python3-vobject and
// xmllint.

#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_vcard_format.h"
#include "users/contacts/contact_xcard_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

// Reads vCard and xCard text into contacts, writes contacts back out, and compares both directions
// with outside tools. The plain tests check fields or exact output lines in memory. The oracle
// tests put cards or scripts into a temporary folder, run Python or xmllint on them and compare
// what is printed, skipping when Python, vobject or xmllint is missing. Writing uses up a
// contact's fields, so tests that write several versions build a new contact for each one.
constexpr const char* kPython = "/usr/bin/python3";

// Checks the result with EXPECT because ASSERT needs a function returning void. The list therefore
// comes back even after a mismatch, and callers must check its size before indexing.
ContactList ReadCards(const std::string& text, int32_t expected = kContactOk)
{
    CContactVCardFormat format;
    EXPECT_EQ(format.Read(text), expected);
    ContactList contacts;
    format.TakeContacts(contacts);
    return contacts;
}

// Renders the contact as text for SCOPED_TRACE, so a failing field check also shows what was read.
// The cast is there because WriteLines is called on a const contact.
std::string Describe(const CContact& contact)
{
    std::string text;
    const_cast<CContact&>(contact).WriteLines(text, true, true, true);
    return text;
}

TEST(VCardRead, TelephoneParametersPickTheCode)
{
    // CELL, FAX and PAGER each select their own code, and other telephones become ADDRPHONE. A
    // bare WORK or HOME becomes the group "Work" or "Home", while a TYPE= list is kept as written,
    // with or without quotes. PREF does not show up in the group.
    struct Case {
        const char* line;
        const char* code;
        const char* group;
    } cases[] = {
        {"TEL;CELL;VOICE:1", "PHONEMOB", ""},
        {"TEL;WORK;FAX:1", "ADDRFAX", "Work"},
        {"TEL;TYPE=work,voice:1", "ADDRPHONE", "work,voice"},
        {"TEL;TYPE=\"work,voice\":1", "ADDRPHONE", "work,voice"},
        {"TEL;PAGER:1", "PAGER", "voice"},
        {"TEL;HOME;VOICE;PREF:1", "ADDRPHONE", "Home"},
    };
    for (const auto& c : cases) {
        ContactList contacts =
            ReadCards(std::string("BEGIN:VCARD\r\nVERSION:2.1\r\n") + c.line + "\r\nEND:VCARD\r\n");
        ASSERT_EQ(contacts.size(), 1u) << c.line;
        // A count of one also shows that the VERSION line leaves no field behind.
        ASSERT_EQ(contacts[0]->Count(), 1u) << c.line;
        const CContactField& field = *contacts[0]->At(0);
        EXPECT_EQ(field.name, c.code) << c.line;
        EXPECT_EQ(field.group, c.group) << c.line;
        EXPECT_EQ(field.type, "phone") << c.line;
        EXPECT_EQ(field.value, "1") << c.line;
    }
}

TEST(VCardRead, StructuredValuesLabelsAndEncodings)
{
    // Only the first card may survive. Text before it is skipped and "begin:vcard" matches in
    // lower case, while the second card has no fields and the third never reaches an END line.
    const std::string card =
        "junk before\r\n"
        "begin:vcard\r\n"
        "VERSION:3.0\r\n"
        "N:Doe;Jo;;Dr.;Jr.\r\n"
        "ADR;TYPE=HOME:;Flat 2;1 Main St\\, Rear;Town;Reg;12345;Land\r\n"
        "ORG:  Acme Inc ;Sales\r\n"
        "item1.EMAIL;type=INTERNET:jo@example.com\r\n"
        "item1.X-ABLabel:_$!<Home>!$_\r\n"
        "item2.EMAIL:other@example.com\r\n"
        "NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9\r\n"
        "URL:http\\://example.com/a\r\n"
        "NOTE:long line\r\n"
        "  folded\\, escaped\\nnext\r\n"
        "UNKNOWN:ignored\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nFN:No end\r\n";
    ContactList contacts = ReadCards(card);
    ASSERT_EQ(contacts.size(), 1u);
    const CContact& c = *contacts[0];
    EXPECT_STREQ(c.GetValue("LAST", nullptr), "Doe");
    EXPECT_STREQ(c.GetValue("FIRST", nullptr), "Jo");
    // An empty part of N makes no field at all, so the lookup gives null and not an empty string.
    EXPECT_EQ(c.GetValue("MID", nullptr), nullptr);
    EXPECT_STREQ(c.GetValue("TITLE", nullptr), "Dr.");
    // The escaped comma in the street splits the street, moving the rest.
    EXPECT_STREQ(c.GetValue("ADDR", nullptr), "Flat 2");
    EXPECT_STREQ(c.GetValue("ADDRLST", "HOME"), "1 Main St");
    EXPECT_STREQ(c.GetValue("ADDRLLOCAL", nullptr), " Rear");
    // The split gives eight parts: an empty one, "Flat 2", "1 Main St", " Rear", "Town", "Reg",
    // "12345" and "Land". The country is the seventh slot, so it receives "12345".
    EXPECT_STREQ(c.GetValue("ADDRLCC", nullptr), "12345");
    EXPECT_STREQ(c.GetValue("CO", nullptr), "Acme Inc");
    // item1 carries a label, so its fields take it; item2 has none.
    EXPECT_STREQ(c.GetValue("ADDREA", "Home"), "jo@example.com");
    // The label is stored as a field of its own too, with the _$!< and >!$_ wrapping removed from
    // both its value and its group.
    EXPECT_STREQ(c.GetValue("LABELS", "Home"), "Home");
    EXPECT_STREQ(c.GetValue("ADDREA", nullptr), "jo@example.com");
    // A null group matches every group and the last argument counts matches from zero, so 1 asks
    // for the second address.
    EXPECT_EQ(c.FindFieldAt("ADDREA", nullptr, 1)->value, "other@example.com");
    EXPECT_EQ(c.FindFieldAt("ADDREA", nullptr, 1)->group, "");
    EXPECT_EQ(c.FindFieldAt("NOTES", nullptr, 0)->value, "caf\xc3\xa9");
    // Unfolding removes the line break and one blank, and the second blank stays as the space
    // before "folded". The escapes \, and \n then become a comma and a real line break.
    EXPECT_EQ(c.FindFieldAt("NOTES", nullptr, 1)->value, "long line folded, escaped\nnext");
    EXPECT_STREQ(c.GetValue("URL", nullptr), "http://example.com/a");
    EXPECT_EQ(c.FindIndex("UNKNOWN", nullptr, 0), -1);

    // A card holding nothing but VERSION and a text without any card give the same result code
    // here; only the file opener tells them apart, by its error text.
    ReadCards("BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n", kContactNothing);
    ReadCards("no card at all", kContactNothing);
}

TEST(VCardRead, Base64PhotoBecomesThePicture)
{
    ContactList contacts = ReadCards(
        "BEGIN:VCARD\nVERSION:3.0\nFN:Jo\nPHOTO;ENCODING=b;TYPE=PNG:AAEC\nEND:VCARD\n");
    ASSERT_EQ(contacts.size(), 1u);
    // The expected value is built with its length because its first byte is zero, where a plain C
    // string would end.
    EXPECT_EQ(contacts[0]->Icon(), std::string("\0\1\2", 3));
    // The picture's name is put together from the full name and the TYPE parameter: "Jo" and PNG
    // give "Jo.png".
    EXPECT_STREQ(contacts[0]->GetValue("ICON", nullptr), "Jo.png");
}

TEST(VCardWrite, OnlyKnownCodesAndEachFieldOnce)
{
    // DEPT has no vCard property here and is dropped without an error. The N line is written even
    // though the contact has no name, with its parts left empty.
    ContactList contacts;
    contacts.push_back(std::make_unique<CContact>());
    contacts[0]->Add("EA", "a@example.com", nullptr, "ea", 0, false);
    contacts[0]->Add("DEPT", "Sales", nullptr, "text", 0, false);
    CContactVCardFormat format;
    format.version = 1;
    std::string out;
    ASSERT_EQ(format.Write(&contacts, &out), kContactOk);
    EXPECT_EQ(out, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;\r\nEMAIL:a@example.com\r\nEND:VCARD\r\n");
    // A second Write of the same list through the same format no longer yields the email. Code
    // that needs a contact in several versions must start from a new one each time.
    out.clear();
    format.Write(&contacts, &out);
    EXPECT_EQ(out, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;\r\nEND:VCARD\r\n");
    EXPECT_EQ(format.Write(nullptr, &out), kContactNothing);

    // Version 0 writes bare parameters, version 1 repeats TYPE= in upper case and version 2 does
    // so in lower case. A home telephone gains VOICE by itself. The group "work,pref" becomes two
    // bare parameters in version 0 but one quoted list in version 2.
    struct Case {
        int version;
        const char* line;
    } cases[] = {{0, "TEL;HOME;VOICE:1"}, {1, "TEL;TYPE=HOME;TYPE=VOICE:1"},
                 {2, "TEL;TYPE=home;TYPE=voice:1"}, {2, "EMAIL;TYPE=\"work,pref\":x"},
                 {0, "EMAIL;WORK;PREF:x"}};
    for (const Case& c : cases) {
        ContactList one;
        one.push_back(std::make_unique<CContact>());
        // The start of the expected line decides which field the contact gets, so a new case must
        // begin with TEL or it is tested as an email.
        if (std::string(c.line).find("TEL") == 0)
            one[0]->Add("ADDRPHONE", "1", "Home", "phone", 0, false);
        else
            one[0]->Add("EA", "x", "work,pref", "ea", 0, false);
        CContactVCardFormat writer;
        writer.version = c.version;
        std::string text;
        writer.Write(&one, &text);
        // The line breaks on both sides make this match a whole line, so an extra parameter or a
        // longer value would fail.
        EXPECT_NE(text.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << text;
    }
}

// The note holds a line break, a comma and a semicolon, all of which need escaping in a card. Each
// call returns a new contact, as writing one uses up its fields.
std::unique_ptr<CContact> SampleContact()
{
    auto contact = std::make_unique<CContact>();
    contact->Add("FULL", "Jo Doe", nullptr, "text", 0, false);
    contact->Add("LAST", "Doe", nullptr, "text", 0, false);
    contact->Add("FIRST", "Jo", nullptr, "text", 0, false);
    contact->Add("EA", "jo@example.com", "Work", "ea", 0, false);
    contact->Add("ADDRPHONE", "+1 555 0100", "Home", "phone", 0, false);
    contact->Add("NOTES", "two\r\nlines, with; marks", nullptr, "text", 0, false);
    contact->Add("CO", "Acme", nullptr, "text", 0, false);
    return contact;
}

// Our cards of each version parse with vobject and keep their values.
TEST(VCardOracle, CardsWeWriteParseWithVobject)
{
    if (!std::filesystem::exists(kPython))
        GTEST_SKIP() << "python3 missing";
    TempFolder folder;
    // Opening with newline='' keeps the CRLF line ends exactly as written, and repr() prints the
    // note's line break as \n so that the note stays on one output line. A card vobject cannot
    // parse raises an exception, which ends the script with a non-zero exit code.
    const char* script =
        "import sys, vobject\n"
        "for card in vobject.readComponents(open(sys.argv[1], newline='').read()):\n"
        "    print('FN=' + card.fn.value)\n"
        "    print('N=' + card.n.value.family + '/' + card.n.value.given)\n"
        "    print('EMAIL=' + card.email.value)\n"
        "    print('TEL=' + card.tel.value)\n"
        "    print('NOTE=' + repr(card.note.value))\n"
        "    print('ORG=' + ';'.join(card.org.value))\n";
    folder.Write("check.py", script);
    for (int version = 0; version < 3; version++) {
        ContactList contacts;
        contacts.push_back(SampleContact());
        CContactVCardFormat format;
        format.version = version;
        std::string out;
        ASSERT_EQ(format.Write(&contacts, &out), kContactOk);
        const std::string path = folder.Write("card" + std::to_string(version) + ".vcf", out);
        ToolResult result = RunTool({kPython, folder.Path("check.py"), path}, 20000);
        // Python may be installed without the module. That also ends in a non-zero exit code, so
        // this test has to come before the assertion on it.
        if (result.output.find("No module named 'vobject'") != std::string::npos)
            GTEST_SKIP() << "python3-vobject missing";
        ASSERT_EQ(result.exitCode, 0) << result.output << out;
        // The sample note contains CRLF, but a card stores a line break as \n, so vobject reports
        // a single newline.
        EXPECT_EQ(result.output,
                  "FN=Jo Doe\nN=Doe/Jo\nEMAIL=jo@example.com\nTEL=+1 555 0100\n"
                  "NOTE='two\\nlines, with; marks'\nORG=Acme\n")
            << "version " << version << "\n"
            << out;
    }
}

// Cards that vobject serialises read back with their values.
TEST(VCardOracle, CardsVobjectWritesReadBack)
{
    if (!std::filesystem::exists(kPython))
        GTEST_SKIP() << "python3 missing";
    TempFolder folder;
    // Splitting the name at its blank gives the parts for N: "Ann Lee" becomes given name "Ann"
    // and family name "Lee". Both cards go to standard output as one text, and end='' keeps print
    // from adding a line after the last one.
    const char* script =
        "import vobject\n"
        "out = ''\n"
        "for name, mail, note in (('Ann Lee', 'ann@example.com', 'a, b; c\\nd'),\n"
        "                         ('Bo Chu', 'bo@example.com', 'x')):\n"
        "    c = vobject.vCard()\n"
        "    c.add('fn').value = name\n"
        "    c.add('n').value = vobject.vcard.Name(family=name.split()[1], given=name.split()[0])\n"
        "    e = c.add('email'); e.value = mail; e.type_param = 'WORK'\n"
        "    t = c.add('tel'); t.value = '+44 1'; t.type_param = 'CELL'\n"
        "    c.add('note').value = note\n"
        "    c.add('org').value = ['Org ' + name]\n"
        "    a = c.add('adr'); a.value = vobject.vcard.Address(street='1 Road', city='Town', code='99', country='Land')\n"
        "    out += c.serialize()\n"
        "print(out, end='')\n";
    folder.Write("make.py", script);
    ToolResult result = RunTool({kPython, folder.Path("make.py")}, 20000);
    if (result.output.find("No module named 'vobject'") != std::string::npos)
        GTEST_SKIP() << "python3-vobject missing";
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The tool's whole output is read as one card file, so any extra text it printed would be part
    // of the input.
    ContactList contacts = ReadCards(result.output);
    ASSERT_EQ(contacts.size(), 2u) << result.output;
    const CContact& ann = *contacts[0];
    SCOPED_TRACE(Describe(ann));
    EXPECT_STREQ(ann.GetValue("FULL", nullptr), "Ann Lee");
    EXPECT_STREQ(ann.GetValue("LAST", nullptr), "Lee");
    EXPECT_STREQ(ann.GetValue("FIRST", nullptr), "Ann");
    // The group stays "WORK" as vobject wrote it; the reader does not turn a TYPE= value into
    // "Work" as it does a bare parameter.
    EXPECT_STREQ(ann.GetValue("ADDREA", "WORK"), "ann@example.com");
    // Serialising escapes the comma, the semicolon and the line break, so this value is right only
    // if the reader undoes all three.
    EXPECT_STREQ(ann.GetValue("NOTES", nullptr), "a, b; c\nd");
    EXPECT_STREQ(ann.GetValue("CO", nullptr), "Org Ann Lee");
    EXPECT_STREQ(ann.GetValue("ADDRLST", nullptr), "1 Road");
    EXPECT_STREQ(ann.GetValue("ADDRLLOCAL", nullptr), "Town");
    EXPECT_STREQ(ann.GetValue("ADDRLPC", nullptr), "99");
    EXPECT_STREQ(ann.GetValue("ADDRLCC", nullptr), "Land");
    // A lone TYPE=CELL is kept as the group of an ADDRPHONE field, unlike the bare CELL;VOICE of
    // the telephone test, which selects PHONEMOB.
    EXPECT_STREQ(ann.GetValue("ADDRPHONE", "CELL"), "+44 1");
    EXPECT_STREQ(contacts[1]->GetValue("FULL", nullptr), "Bo Chu");
}

// A picture is written with its bytes (base64 in 2.1 and 3.0, a data URI in
// 4.0) and long lines are folded at 75 bytes without cutting a UTF-8
// character; vobject reads the bytes and the text, and so do we.
TEST(VCardOracle, PictureBytesAndFoldedLinesReadBack)
{
    if (!std::filesystem::exists(kPython))
        GTEST_SKIP() << "python3 missing";
    TempFolder folder;
    // The picture is printed as a SHA-1 digest so that binary data never has to pass through the
    // captured output. For a data URI the script unfolds the lines itself and decodes what follows
    // the comma.
    const char* script =
        "import sys, re, vobject, base64, hashlib\n"
        "text = open(sys.argv[1], newline='', encoding='utf-8').read()\n"
        "for card in vobject.readComponents(text):\n"
        "    photo = card.photo.value\n"
        "    if isinstance(photo, str):\n"
        "        # vobject keeps only what comes before the comma of a 4.0 data URI\n"
        "        line = re.search(r'^PHOTO:(.*)$', re.sub(r'\\r\\n[ \\t]', '', text), re.M).group(1)\n"
        "        photo = base64.b64decode(line.split(',', 1)[1])\n"
        "    print(hashlib.sha1(photo).hexdigest())\n"
        "    print(card.note.value)\n";
    folder.Write("check.py", script);
    // The length 69 must match the number of bytes listed. Without it the string would end at the
    // first zero byte.
    const std::string png("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
                          "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c"
                          "\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e"
                          "\x44\xae\x42\x60\x82",
                          69);
    // 69 and 300 bytes make 369, which is 492 base64 characters, so the picture has to be folded
    // over several lines.
    const std::string picture = png + std::string(300, '\x7f');
    std::string note;
    // Each round adds six bytes, as é takes two, for 243 bytes with the ending. After "NOTE:" a
    // 75-byte line has room for 70: eleven rounds, then c, a, f and the first byte of é. A plain
    // cut at 75 would split that character.
    for (int i = 0; i < 40; i++)
        note += "caf\xc3\xa9 ";
    note += "end";
    folder.Write("picture.bin", picture);
    // The digest comes from a separate tool run on the raw bytes, so the expected value depends on
    // neither the writer nor the Python script.
    ToolResult digest = RunTool({"sha1sum", folder.Path("picture.bin")}, 20000);
    ASSERT_EQ(digest.exitCode, 0) << digest.output;
    for (int version = 0; version < 3; version++) {
        ContactList contacts;
        contacts.push_back(std::make_unique<CContact>());
        contacts[0]->Add("FULL", "Jo Doe", nullptr, "text", 0, false);
        contacts[0]->Add("NOTES", note.c_str(), nullptr, "text", 0, false);
        contacts[0]->Add("ICON", "Jo Doe.png", nullptr, "string", 0, false);
        contacts[0]->SetIcon(picture);
        CContactVCardFormat format;
        format.version = version;
        std::string out;
        ASSERT_EQ(format.Write(&contacts, &out), kContactOk);
        size_t longest = 0;
        // The condition both finds the next line end and stores it in end. The length leaves out
        // the CRLF, and start moves two bytes past it.
        for (size_t start = 0, end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2)
            longest = std::max(longest, end - start);
        EXPECT_LE(longest, 75u) << out;
        // The first byte of é directly before a line end would mean that a fold had cut the
        // character in two.
        EXPECT_EQ(out.find("\xc3\r\n"), std::string::npos) << out;

        const std::string path = folder.Write("card" + std::to_string(version) + ".vcf", out);
        ToolResult result = RunTool({kPython, folder.Path("check.py"), path}, 20000);
        if (result.output.find("No module named 'vobject'") != std::string::npos)
            GTEST_SKIP() << "python3-vobject missing";
        ASSERT_EQ(result.exitCode, 0) << result.output << out;
        // sha1sum prints 40 hex digits and then the file name, so only the first 40 characters are
        // compared.
        EXPECT_EQ(result.output, digest.output.substr(0, 40) + "\n" + note + "\n") << "version " << version;

        ContactList back = ReadCards(out);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0]->Icon(), picture) << "version " << version;
        EXPECT_STREQ(back[0]->GetValue("ICON", nullptr), "Jo Doe.png");
        EXPECT_STREQ(back[0]->GetValue("NOTES", nullptr), note.c_str());
    }
}

TEST(XCard, WrapperOnlyForSeveralAndWellFormed)
{
    TempFolder folder;
    for (size_t count : {1u, 2u}) {
        ContactList contacts;
        for (size_t i = 0; i < count; i++)
            contacts.push_back(SampleContact());
        // These fields go to the first contact only. The URL needs its & and < escaped, and the
        // empty GENDER checks that a field without a value is still written.
        contacts[0]->Add("URL", "http://example.com/?a=1&b=<2>", nullptr, "url", 0, false);
        contacts[0]->Add("BDAY", "19700523", nullptr, "date", 0, false);
        contacts[0]->Add("GENDER", "", nullptr, "text", 0, false);
        CContactXCardFormat format;
        // The old content has to disappear: the XML declaration is expected at position 0 of the
        // output, so Write must not append.
        std::string out = "replaced";
        ASSERT_EQ(format.Write(&contacts, &out), kContactOk);
        EXPECT_EQ(out.find("<?xml version=\"1.0\" encoding=\"UTF-8\""), 0u) << out;
        // A single card stands alone as the root element. Two need the vcards element around them,
        // as an XML document has exactly one root.
        const bool wrapped =
            out.find("<vcards xmlns=\"urn:ietf:params:xml:ns:vcard-4.0\">") != std::string::npos;
        EXPECT_EQ(wrapped, count > 1) << out;
        // The group "Home" is written in lower case, and voice is added although the contact never
        // names it.
        EXPECT_NE(out.find("<TEL><parameters><type><text>home</text>\r\n<text>voice</text>\r\n</type>"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("<uri>tel:+1 555 0100</uri>"), std::string::npos);
        EXPECT_NE(out.find("<uri>http://example.com/?a=1&amp;b=&lt;2&gt;</uri>"), std::string::npos);
        EXPECT_NE(out.find("<date>19700523</date>"), std::string::npos);
        EXPECT_NE(out.find("<GENDER><parameters><type></type>\r\n</parameters>\r\n<text/></GENDER>"),
                  std::string::npos)
            << out;
        // A separate object does the reading, so the contacts found can come only from the XML
        // text.
        CContactXCardFormat reader;
        ASSERT_EQ(reader.Read(out), kContactOk);
        ContactList back;
        reader.TakeContacts(back);
        ASSERT_EQ(back.size(), count);
        EXPECT_STREQ(back[0]->GetValue("FULL", nullptr), "Jo Doe");
        EXPECT_STREQ(back[0]->GetValue("ADDRPHONE", "Home"), "+1 555 0100");
        EXPECT_STREQ(back[0]->GetValue("URL", nullptr), "http://example.com/?a=1&b=<2>");
        // Unlike the trip through a vCard and vobject, the note keeps its CRLF here.
        EXPECT_STREQ(back[0]->GetValue("NOTES", nullptr), "two\r\nlines, with; marks");
        EXPECT_TRUE(format.IsFormat("", &out));

        const std::string path = folder.Write("x" + std::to_string(count) + ".xml", out);
        ToolResult lint = RunTool({"xmllint", "--noout", path}, 20000);
        // Only a run that returned -1 together with a missing program counts as a skip; any other
        // non-zero code falls through and fails the check below.
        if (lint.exitCode == -1 && !std::filesystem::exists("/usr/bin/xmllint"))
            GTEST_SKIP() << "xmllint missing";
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
    CContactXCardFormat format;
    ContactList none;
    std::string out;
    EXPECT_EQ(format.Write(&none, &out), kContactNothing);
    // A tag that is never closed makes the text malformed, which gives kContactNotFormat.
    // Well-formed XML with no known element gives kContactNothing instead.
    EXPECT_EQ(format.Read("<vcard><oops></vcard>"), kContactNotFormat);
    EXPECT_TRUE(format.IsFormat("book.xCard", nullptr));
    EXPECT_FALSE(format.IsFormat("book.vcf", nullptr));
}

// The example card of the xCard standard: names in lower case inside the
// namespace, structured name and address, typed telephones, preference.
TEST(XCard, StandardExampleReadsIntoFields)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<vcards xmlns=\"urn:ietf:params:xml:ns:vcard-4.0\"><vcard>\n"
        "<fn><text>Simon Perreault</text></fn>\n"
        "<n><surname>Perreault</surname><given>Simon</given><additional/><prefix/>"
        "<suffix>ing. jr</suffix></n>\n"
        "<bday><date>--0203</date></bday>\n"
        "<anniversary><date-time>20090808T1430-0500</date-time></anniversary>\n"
        "<gender><sex>M</sex></gender>\n"
        "<lang><parameters><pref><integer>1</integer></pref></parameters><language-tag>fr</language-tag></lang>\n"
        "<org><parameters><type><text>work</text></type></parameters><text>Viagenie</text></org>\n"
        "<adr><parameters><type><text>work</text></type><label><text>Simon Perreault\n2875</text></label>"
        "</parameters><pobox/><ext/><street>2875 boul. Laurier, suite D2-630</street><locality>Quebec"
        "</locality><region>QC</region><code>G1V 2M2</code><country>Canada</country></adr>\n"
        "<tel><parameters><type><text>work</text><text>voice</text></type></parameters>"
        "<uri>tel:+1-418-656-9254;ext=102</uri></tel>\n"
        "<tel><parameters><type><text>work</text><text>text</text><text>voice</text><text>cell</text>"
        "<text>video</text></type></parameters><uri>tel:+1-418-262-6501</uri></tel>\n"
        "<email><parameters><type><text>work</text></type></parameters>"
        "<text>simon.perreault@viagenie.ca</text></email>\n"
        "<url><parameters><type><text>home</text></type></parameters><uri>http://nomis80.org</uri></url>\n"
        "<x-unknown><text>skipped</text></x-unknown>\n"
        "</vcard></vcards>\n";
    CContactXCardFormat format;
    ASSERT_EQ(format.Read(xml), kContactOk);
    ContactList contacts;
    format.TakeContacts(contacts);
    ASSERT_EQ(contacts.size(), 1u);
    const CContact& card = *contacts[0];
    SCOPED_TRACE(Describe(card));
    // A null group accepts a field of any group. Types written as "work" and "home" are found as
    // "Work" and "Home", "cell" among the types selects PHONEMOB, and the "tel:" prefix is removed
    // while ";ext=102" stays. Dates are kept as the text they came in, even "--0203", which has no
    // year.
    struct Case {
        const char* code;
        const char* group;
        const char* value;
    } cases[] = {
        {"FULL", nullptr, "Simon Perreault"},
        {"LAST", nullptr, "Perreault"},
        {"FIRST", nullptr, "Simon"},
        {"BDAY", nullptr, "--0203"},
        {"ANNIV", nullptr, "20090808T1430-0500"},
        {"GENDER", nullptr, "M"},
        {"LANG", nullptr, "fr"},
        {"CO", "Work", "Viagenie"},
        {"ADDRLST", "Work", "2875 boul. Laurier, suite D2-630"},
        {"ADDRLLOCAL", "Work", "Quebec"},
        {"ADDRLREG", "Work", "QC"},
        {"ADDRLPC", "Work", "G1V 2M2"},
        {"ADDRLCC", "Work", "Canada"},
        {"ADDRPHONE", "Work", "+1-418-656-9254;ext=102"},
        {"PHONEMOB", "Work", "+1-418-262-6501"},
        {"ADDREA", "Work", "simon.perreault@viagenie.ca"},
        {"URL", "Home", "http://nomis80.org"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(card.GetValue(c.code, c.group), c.value) << c.code;
    EXPECT_TRUE(card.FindField("LANG", nullptr)->IsPreferred());
    // The empty additional element makes no field, just like an empty part of N in a vCard.
    EXPECT_EQ(card.FindIndex("MID", nullptr, 0), -1);
    // The table must list every field of the card. Matching counts prove that the suffix, the
    // address label, the unknown element and the empty elements left nothing behind, so support
    // for one of them needs a new row here.
    EXPECT_EQ(card.Count(), std::size(cases));

    EXPECT_EQ(format.Read("<?xml version=\"1.0\"?><vcards><vcard><x-none/></vcard></vcards>"), kContactNothing);
}

TEST(VCardFormat, RecognisesNamesAndTexts)
{
    // The extension is compared case-sensitively and needs its dot, so "vcf" alone is refused,
    // while a dot in the folder name does no harm. In text, the opening mark is found anywhere and
    // in any case.
    CContactVCardFormat format;
    const std::string card = "x begin:vCard y";
    EXPECT_TRUE(format.IsFormat("a.vcf", nullptr));
    EXPECT_TRUE(format.IsFormat("dir.x/a.vcard", nullptr));
    EXPECT_FALSE(format.IsFormat("a.VCF", nullptr));
    EXPECT_FALSE(format.IsFormat("vcf", nullptr));
    EXPECT_TRUE(format.IsFormat("a.txt", &card));
}

}  // namespace

namespace {

// Quoted-printable values go on across their soft line breaks, however many
// there are, also when the encoding is named on a folded line; other lines
// are not joined.
TEST(VCardRead, QuotedPrintableSoftBreaksJoinTheValue)
{
    // The first soft break falls between the two bytes of é, and the second is followed by a blank
    // that belongs to the value, not to a fold. The ORG line ends in "=" inside its parameters,
    // where it must be unfolded first to show the encoding. TITLE names no encoding, so its final
    // "=" is text and FN stays a line of its own.
    std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jo\r\n"
                       "NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=\r\n=A9 and=\r\n more\r\n"
                       "ORG;ENCODING=\r\n QUOTED-PRINTABLE:Ac=\r\nme\r\n"
                       "TITLE:ends with =\r\nFN:Jo Doe\r\n"
                       "X-LONG;ENCODING=QUOTED-PRINTABLE:start";
    std::string expected = "start";
    // Each round adds five bytes with a soft break, about a million bytes in all for one value.
    // Joining must cope with that length and still stop at the right place, or the EMAIL line
    // after it would be lost.
    for (int i = 0; i < 200000; ++i) {
        card += "=\r\nab";
        expected += "ab";
    }
    // The soft break here ends in a bare LF and is followed by an empty line, so joining adds
    // nothing and the address ends there. "=40" decodes to the @ sign.
    card += "\r\nEMAIL;ENCODING=QUOTED-PRINTABLE:jo=40example.com=\n\r\nEND:VCARD\r\n";
    ContactList contacts = ReadCards(card);
    ASSERT_EQ(contacts.size(), 1u);
    const CContact& c = *contacts[0];
    EXPECT_EQ(const_cast<CContact&>(c).FindFieldAt("NOTES", nullptr, 0)->value, "caf\xc3\xa9 and more");
    EXPECT_EQ(const_cast<CContact&>(c).FindFieldAt("JOB", nullptr, 0)->value, "ends with =");
    EXPECT_EQ(const_cast<CContact&>(c).FindFieldAt("CO", nullptr, 0)->value, "Acme");
    EXPECT_EQ(const_cast<CContact&>(c).FindFieldAt("FULL", nullptr, 0)->value, "Jo Doe");
    EXPECT_EQ(const_cast<CContact&>(c).FindFieldAt("ADDREA", nullptr, 0)->value, "jo@example.com");
}

}  // namespace
