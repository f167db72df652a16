// Contact fields, field lists, contacts and the contact file.

#include "users/contacts/contact.h"
#include "users/contacts/contact_file_format.h"
#include "users/contacts/contact_result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An empty string in an expected part means that the line does not have that part.
struct LineCase {
    const char* line;
    const char* name;
    const char* group;
    const char* type;
    const char* value;
    bool preferred;
};

TEST(ContactField, ParseLineTakesGroupTypePreferenceAndValue)
{
    // A # opens the group, a parenthesis the type, a ! before the = marks the field as preferred,
    // and the first = starts the value, so NOTES=x=y keeps its second =. A type without a closing
    // parenthesis ends at the =, and a line without = is a name with an empty value.
    const LineCase cases[] = {
        {"EA#Work(ea)!=x", "EA", "Work", "ea", "x", true},
        {"NOTES=x=y", "NOTES", "", "", "x=y", false},
        {"FULL(text)=Jo Doe", "FULL", "", "text", "Jo Doe", false},
        {"ADDRPHONE#Home=1", "ADDRPHONE", "Home", "", "1", false},
        {"EA!=a@b", "EA", "", "", "a@b", true},
        {"X(custom=v", "X", "", "custom", "v", false},
        // Separators after the "=" belong to the value.
        {"NOTES=a(b)#c!", "NOTES", "", "", "a(b)#c!", false},
        {"NAME", "NAME", "", "", "", false},
    };
    for (const LineCase& c : cases) {
        CContactField field;
        // Stray bits are set beforehand so that the exact comparison below proves ParseLine
        // replaces the flags instead of adding to them.
        field.flags = 0xFF00;
        field.ParseLine(c.line);
        EXPECT_EQ(field.name, c.name) << c.line;
        EXPECT_EQ(field.group, c.group) << c.line;
        EXPECT_EQ(field.type, c.type) << c.line;
        EXPECT_EQ(field.value, c.value) << c.line;
        EXPECT_EQ(field.flags, c.preferred ? kContactFieldPreferred : 0u) << c.line;
    }
}

TEST(ContactField, WriteLineQuotesAndParseLinesReadsBack)
{
    CContactFieldList list;
    list.Add("NOTES", "  line one\r\nline \"two\"\t\\  ", nullptr, "text", 0, false);
    list.Add("EA", "a@example.com", "Work", "ea", kContactFieldPreferred, false);
    // This value already has its quotes, so it is written unchanged. Reading strips them, and the
    // text comes back without quotes.
    list.Add("FULL", "\"already quoted\"", nullptr, nullptr, 0, false);
    std::string text;
    EXPECT_EQ(list.WriteLines(text, true, true, true), 3u);
    EXPECT_EQ(text, "NOTES(text)=\"line one\\r\\nline \\\"two\\\"\\t\\\\\"\r\n"
                    "EA#Work(ea)!=a@example.com\r\n"
                    "FULL=\"already quoted\"\r\n");
    // Trimming happens in the field itself.
    EXPECT_EQ(list.At(0)->value, "line one\r\nline \"two\"\t\\");

    CContactFieldList back;
    EXPECT_EQ(back.ParseLines(text), 3u);
    EXPECT_EQ(back.At(0)->value, "line one\r\nline \"two\"\t\\");
    EXPECT_EQ(back.At(1)->group, "Work");
    EXPECT_TRUE(back.At(1)->IsPreferred());
    EXPECT_EQ(back.At(2)->value, "already quoted");
    // Only a value opening with a quote is quoted: a quote elsewhere does
    // not join lines.
    CContactFieldList stray;
    EXPECT_EQ(stray.ParseLines("A\"B=1\r\nC=x\"y\r\nD=\"open\r\nE=1"), 3u);
    EXPECT_EQ(stray.At(1)->value, "x\"y");
    // An unclosed quoted value runs to the end of the text.
    EXPECT_EQ(stray.At(2)->value, "\"open\r\nE=1");

    // Separators inside a group do not break the line apart.
    CContactFieldList odd;
    // Each of = # ( ) ! and the two line-break characters becomes one underscore, so the four in a
    // row after d stand for the closing parenthesis, the !, CR and LF.
    odd.Add("EA", "v", "a=b#c(d)!\r\ne", "ea", 0, false);
    std::string oddText;
    odd.WriteLines(oddText, true, true, true);
    EXPECT_EQ(oddText, "EA#a_b_c_d____e(ea)=v\r\n");

    std::string selected;
    // With the three switches off, the group, type and preferred mark are left out, while "Work"
    // still selects the one field of that group.
    list.WriteLines(selected, false, false, false, "Work", nullptr);
    EXPECT_EQ(selected, "EA=a@example.com\r\n");
}

TEST(ContactFieldList, FindSetRemoveAndCustomFields)
{
    CContactFieldList list;
    list.Add("EA", "first", "Work", "ea", 0, false);
    list.Add("ea", "second", nullptr, "ea", kContactFieldPreferred, false);
    list.Add("EA", "third", "work", "ea", kContactFieldPreferred, false);
    // The last argument asks Add to refuse a repeat. The value differs and the group is in
    // capitals, yet the field is refused: values do not count and case is ignored. With false, as
    // above, repeats are accepted.
    EXPECT_FALSE(list.Add("EA", "dup", "WORK", "ea", 0, true));
    EXPECT_EQ(list.FindIndex("EA", nullptr, 0), 0);
    EXPECT_EQ(list.FindIndex("EA", nullptr, 1), 1);
    // Index 1 has no group, so a search for "Work" passes over it and finds the field at index 2.
    // A null group matches every field of that name.
    EXPECT_EQ(list.FindIndex("EA", "Work", 1), 2);
    EXPECT_EQ(list.FindIndex("EA", "Home", 0), -1);
    // Fields 1 and 2 are both preferred, and the later one is returned. Within "Work" the
    // preferred field beats the earlier plain one.
    EXPECT_EQ(list.FindField("EA", nullptr)->value, "third");
    EXPECT_EQ(list.FindField("EA", "Work")->value, "third");
    EXPECT_EQ(list.GetValue("MISSING", nullptr), nullptr);

    // Cleared first, so that the flag checked below can only have been set by SetField.
    list.modified = false;
    // The existing field with this value gets the new type in place; the count stays at three and
    // the preferred field at index 2 is not the one changed.
    ASSERT_TRUE(list.SetField("EA", "first", "Work", "text", 0));
    EXPECT_TRUE(list.modified);
    EXPECT_EQ(list.At(0)->type, "text");
    EXPECT_EQ(list.At(0)->value, "first");
    EXPECT_EQ(list.Count(), 3u);

    list.Add("BDAY", "19700523", nullptr, "date", 0, false);
    list.Add("AGE", "12", nullptr, "text", 0, false);
    // The field's type decides, not its digits: a date converts to a number, while "12" stored as
    // text gives 0.
    EXPECT_EQ(list.GetInt("BDAY", nullptr), 19700523);
    EXPECT_EQ(list.GetInt("AGE", nullptr), 0);

    // Equal fields go even when another of the same name sorts between them.
    list.Add("ea", "second", nullptr, "ea", 0, false);
    list.Add("AGE", "12", nullptr, "text", 0, false);
    list.RemoveDuplicates();
    EXPECT_EQ(list.Count(), 5u);
    EXPECT_EQ(list.At(0)->name, "AGE");

    CContactFieldList custom;
    custom.ParseCustomFields("Colour#Car=red\r\nShoe=44#wide\r\nQuote=\"a\r\nb\"\r\n");
    ASSERT_EQ(custom.Count(), 3u);
    EXPECT_EQ(custom.At(0)->group, "Car");
    EXPECT_EQ(custom.At(1)->value, "44#wide");
    // A quoted custom value may span lines and keeps its quotes, unlike a closed quoted value read
    // by ParseLines.
    EXPECT_EQ(custom.At(2)->value, "\"a\r\nb\"");
    // Reading again updates the matching field and keeps the others, so Shoe still follows Colour
    // in the written text.
    custom.ParseCustomFields("Colour#Car=blue");
    EXPECT_EQ(custom.At(0)->value, "blue");
    std::string written;
    custom.WriteCustomFields(written);
    EXPECT_EQ(written.substr(0, 20), "Colour#Car=blue\r\nSho");
}

TEST(Contact, PreferredEmailAndDisplayTexts)
{
    CContact contact;
    // With no preferred address, the one without a group wins even though it was added second.
    contact.Add("EA", "work@example.com", "Work", "ea", 0, false);
    contact.Add("EA", "plain@example.com", nullptr, "ea", 0, false);
    std::string text;
    ASSERT_TRUE(contact.PreferredEmail(text));
    EXPECT_EQ(text, "plain@example.com");
    contact.Add("EA", "best@example.com", "Home", "ea", kContactFieldPreferred, false);
    contact.PreferredEmail(text);
    EXPECT_EQ(text, "best@example.com");

    // The fields are added from the weakest source of a name to the strongest, so each check shows
    // the newcomer taking over: address, job and company, last name, then first and last together.
    // The nickname is used only when the second argument is true.
    ASSERT_TRUE(contact.DisplayName(text, false));
    EXPECT_EQ(text, "best@example.com");
    contact.Add("JOB", "Baker", nullptr, "text", 0, false);
    contact.Add("CO", "Bread Ltd", nullptr, "text", 0, false);
    contact.DisplayName(text, false);
    EXPECT_EQ(text, "Baker,Bread Ltd");
    contact.Add("LAST", "Doe", nullptr, "text", 0, false);
    contact.DisplayName(text, false);
    EXPECT_EQ(text, "Doe");
    contact.Add("FIRST", "Jo", nullptr, "text", 0, false);
    contact.Add("NICK", "jd", nullptr, "text", 0, false);
    contact.DisplayName(text, false);
    EXPECT_EQ(text, "Jo Doe");
    contact.DisplayName(text, true);
    EXPECT_EQ(text, "jd");
    contact.DisplayAddress(text);
    EXPECT_EQ(text, "\"jd\" <best@example.com>");

    contact.Add("ADDRL", "1 Road", "Home", "addr", 0, false);
    contact.Summary(text);
    EXPECT_EQ(text, "jd,\r\nBaker,Bread Ltd\r\nADDRL=1 Road\r\n");
}

TEST(Contact, SortKeysOrderByTypeNameAndGroup)
{
    CContact contact;
    // The fields go in exactly backwards, so the sort has to move them all. The expected keys
    // strictly rise, which leaves no tie for the sort to settle.
    contact.Add("NOTES", "n", nullptr, "text", 0, false);
    contact.Add("ADDRLPC", "1", "Home", "text", 0, false);
    contact.Add("ADDRPHONE", "2", "Work", "phone", 0, false);
    contact.Add("EA", "e", "Work", "ea", 0, false);
    contact.Add("FULL", "F", nullptr, "text", 0, false);
    contact.Add("X", "x", nullptr, "custom", 0, false);
    contact.SortByKey();
    const char* order[] = {"X", "FULL", "EA", "ADDRPHONE", "ADDRLPC", "NOTES"};
    const uint32_t keys[] = {0, 3, 8, 9, 16 + 11, 255};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(contact.At(i)->name, order[i]);
        EXPECT_EQ(contact.At(i)->SortKey(), keys[i]);
    }
}

TEST(Contact, PictureFieldsAreUnpackedByKind)
{
    struct Case {
        const char* base64;
        const char* group;
        const char* fileName;
    } cases[] = {
        {"AAEC", "JPEG", "Jo Doe.jpg"},             // unknown bytes, group decides
        {"AAEC", "tiff", "Jo Doe.tif"},
        {"AAEC", "", "Jo Doe.jpg"},
        {"R0lGODlhAQABAAAAACw=", "JPEG", "Jo Doe.gif"},  // GIF bytes win
    };
    for (const Case& c : cases) {
        CContact contact;
        contact.Add("FULL", "Jo Doe", nullptr, "text", 0, false);
        // FULL is added first because the picture's file name is built from it. The base64 text
        // gives way to that name, and the type becomes "string".
        contact.Add("ICON", c.base64, c.group, "base64", 0, false);
        const CContactField* icon = contact.FindField("ICON", nullptr);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->value, c.fileName);
        EXPECT_EQ(icon->type, "string");
        EXPECT_TRUE(contact.HasIcon());
    }
}

TEST(ContactFile, RoundTripKeepsFieldsAndPicture)
{
    CContact contact;
    contact.Add("FULL", "Jo Doe", nullptr, "text", 0, false);
    contact.Add("EA", "jo@example.com", "Work", "ea", kContactFieldPreferred, false);
    contact.Add("NOTES", "two\r\nlines", nullptr, "text", 0, false);
    // The picture contains zero bytes, so its length must be given, or the string would end at the
    // first one. The 24 bytes are the 23 written characters and the literal's own final zero.
    const std::string picture("\x89PNG\r\n\x1a\n\0\0\0\rIHDR binary", 24);
    contact.SetIcon(picture);
    std::string text;
    contact.WriteContactFile(text);
    // The header line ends in a bare line feed, while the fields after it end in CR LF.
    EXPECT_EQ(text.substr(0, 26), "VERSION#TWKCNT(integer)=1\n");
    EXPECT_NE(text.find("\r\nICONDATA#TWKCNT(base64)="), std::string::npos);

    CContactFileFormat format;
    // Either the file name or the text is enough to recognise the format.
    EXPECT_TRUE(format.IsFormat("x.cnt", nullptr));
    EXPECT_TRUE(format.IsFormat("", &text));
    ASSERT_EQ(format.Read(text), kContactOk);
    ContactList contacts;
    // Taking the contacts empties the format object, so a second call below reports
    // kContactNotOpen until something is read again.
    ASSERT_EQ(format.TakeContacts(contacts), kContactOk);
    ASSERT_EQ(contacts.size(), 1u);
    const CContact& back = *contacts[0];
    // The counts must match before the loop, because it uses one index for both lists.
    ASSERT_EQ(back.Count(), contact.Count());
    for (size_t i = 0; i < back.Count(); i++)
        EXPECT_TRUE(back.At(i)->Equals(*contact.At(i))) << back.At(i)->name;
    EXPECT_TRUE(back.At(1)->IsPreferred());
    EXPECT_EQ(back.Icon(), picture);
    EXPECT_EQ(back.FindField("ICONDATA", nullptr), nullptr);
    EXPECT_EQ(format.TakeContacts(contacts), kContactNotOpen);

    CContact twice;
    // The picture may appear once: the first ICONDATA is kept and the second ignored, and neither
    // stays behind as a field, so only FULL is counted.
    ASSERT_EQ(twice.ReadContactFile("VERSION#TWKCNT(integer)=1\nFULL=x\r\n"
                                    "ICONDATA#TWKCNT(base64)=AAEC\nICONDATA#TWKCNT(base64)=AAAA\n"),
              kContactOk);
    EXPECT_EQ(twice.Count(), 1u);
    EXPECT_EQ(twice.Icon(), std::string("\0\1\2", 3));

    CContact bad;
    // The header must match in case and must be followed by a line end, so both of these texts are
    // refused.
    EXPECT_EQ(bad.ReadContactFile("version#TWKCNT(integer)=1\nFULL=x"), kContactNotFormat);
    EXPECT_EQ(bad.ReadContactFile("VERSION#TWKCNT(integer)=1"), kContactNotFormat);
    // This object only reads; the text above was written by the contact's own WriteContactFile.
    EXPECT_EQ(format.Write(&contacts, &text), kContactNoWriter);
}

}  // namespace
