/*
 * Reads the columns of the current user row by name and exports the row's settings text, either as
 * stored or as XML elements. The text getters go through TextOf, so callers get "" in place of
 * null. GetSettingsText takes the settings id from the row and fetches the text through db_, so it
 * needs a cursor that has an owner and stands on a row.
 */
#include "users/user_query.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "users/user_database.h"
#include "users/users_result.h"

namespace {

// Letters, digits, "_", "-" and "." not beginning with a digit, "-" or ".":
// a name that can stand as an XML element name.
bool IsElementName(const std::string& name)
{
    // Only a letter differs between its lower and upper case forms; digits, signs and bytes
    // outside ASCII do not.
    auto letter = [](char c) { return AsciiToLower(c) != AsciiToUpper(c) || c == '_'; };
    if (name.empty() || !letter(name[0]))
        return false;
    for (char c : name) {
        if (!letter(c) && !AsciiIsDigit(c) && c != '-' && c != '.')
            return false;
    }
    return true;
}

}  // namespace

CUserQuery::CUserQuery(CUserDatabase* db) : db_(db) {}

CUserQuery::~CUserQuery() = default;

const char* CUserQuery::TextOf(const char* column)
{
    const char* text = GetText(column);
    return text ? text : "";
}

int64_t CUserQuery::GetUserId()
{
    return GetInt64("uidU");
}

const char* CUserQuery::GetUserName()
{
    return TextOf("szUName");
}

const char* CUserQuery::GetPassword()
{
    return TextOf("szUPass");
}

const char* CUserQuery::GetDisplayName()
{
    return TextOf("szUDisp");
}

const char* CUserQuery::GetEmail()
{
    return TextOf("szEmail");
}

const char* CUserQuery::GetAlias()
{
    return TextOf("aszAlias");
}

int32_t CUserQuery::GetFlags()
{
    return GetInt("nUFlags");
}

int64_t CUserQuery::GetSettingsId()
{
    return GetInt64("idUFields");
}

uint32_t CUserQuery::GetIP()
{
    // Read as 64 bits because an address of 2147483648 or more does not fit the signed 32-bit
    // GetInt.
    return static_cast<uint32_t>(GetInt64("nUIP"));
}

int64_t CUserQuery::GetLastLogin()
{
    return GetInt64("nULastlogin");
}

int32_t CUserQuery::GetSpamCount()
{
    return GetInt("nUSpamcount");
}

int32_t CUserQuery::GetSpamNew()
{
    return GetInt("nUSpamnew");
}

int32_t CUserQuery::GetSpamDate()
{
    return GetInt("nUSpamDate");
}

int32_t CUserQuery::GetSpamAlerts()
{
    return GetInt("nUSpamAlert");
}

int32_t CUserQuery::GetMailboxQuota()
{
    return GetInt("nUMBoxQuota");
}

int32_t CUserQuery::GetExternalAccounts()
{
    return GetInt("nUExtAcc");
}

int CUserQuery::GetSettingsText(std::string* out, bool asXML)
{
    if (!db_ || !out)
        return kUsersBadArgument;
    std::string text;
    // The text is read into a local first, so a failed read leaves out as it was.
    if (db_->ReadSettingsText(GetSettingsId(), &text) != kUsersOk)
        return kUsersDatabaseError;
    if (!asXML) {
        *out += text;
        return kUsersOk;
    }
    size_t start = 0;
    while (start < text.size()) {
        // Either CR or LF ends a line. In "a=1\r\nb=2" the first line ends at 3, the LF at 4 then
        // gives an empty line, which is skipped for having no "=", and "b=2" follows.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // The first "=" divides the line, so a value may hold more of them: for "note=a=b" equals
        // is 4 and the value has 8 - 4 - 1 = 3 bytes, "a=b".
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = line.substr(0, equals);
        // A name that is no element name would break the document.
        if (!IsElementName(name))
            continue;
        CStr value;
        value.AppendEscaped(static_cast<int32_t>(line.size() - equals - 1), line.c_str() + equals + 1, kEscapeXml);
        *out += "<" + name + ">" + std::string(value.data ? value.data : "", value.length) + "</" + name + ">\r\n";
    }
    return kUsersOk;
}
