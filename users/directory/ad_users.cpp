/*
 * Reads directory searches row by row into user records, a list of mail addresses or one object's
 * address. The three public functions share StartSearch, which opens the search, runs it and
 * leaves the first row's HRESULT in *result. Each then walks on with NextRow until kHrNoMoreRows,
 * stops with kADSISearchFailed on a failing row, and sets *result to kHrOk at a normal end.
 */
#include "users/directory/ad_users.h"

#include <cstdlib>
#include <strings.h>

namespace {

// The record attributes filled from the standard columns.
constexpr std::pair<const char*, int> kNamedColumns[] = {
    {"phone", kColumnTelephone}, {"office", kColumnOffice},     {"mobile", kColumnMobile},
    {"title", kColumnTitle},     {"dept", kColumnDepartment}, {"company", kColumnCompany},
};

// Opens a search with the standard attributes (and extra names after
// them) and starts it with filter on its first row.
int StartSearch(CADSISearch& search, CADSI& adsi, const std::string& domain, const std::string& host,
                const std::string& user, const std::string& password, const std::string& filter,
                const std::vector<std::string>& extra, std::string* trace, HResult* result)
{
    // result must point to a variable, because the first row's HRESULT is written through it
    // without a test.
    int opened = search.Open(adsi, domain, host, user, password, "", trace, result);
    if (opened != kADSIOk)
        return opened;
    // The order fixes the column numbers: the standard names come first, so the extra name at
    // index i is column kStandardColumnCount + i, as ADUserToRecord reads it.
    std::vector<std::string> names = ADSIStandardAttributes();
    names.insert(names.end(), extra.begin(), extra.end());
    search.SetAttributes(std::move(names));
    if (search.Execute(filter, result) != kADSIOk)
        return kADSISearchFailed;
    *result = search.FirstRow();
    return HrFailed(*result) ? kADSISearchFailed : kADSIOk;
}

// Adds the row's other mailbox, RFC 822 mailbox and SMTP proxy addresses.
void AddRowAliases(const CADSISearch& search, CDirectoryUser& record)
{
    std::string text;
    // Columns that do not read as kHrOk add no alias.
    for (int column : {kColumnOtherMailbox, kColumnRfc822Mailbox})
        if (search.GetColumnText(column, &text) == kHrOk)
            record.AddAlias(text);
    std::vector<std::string> proxies;
    search.GetColumn(kColumnProxyAddresses, &proxies);
    for (const std::string& proxy : proxies)
        if (proxy.size() > 5 && strncasecmp(proxy.c_str(), "SMTP:", 5) == 0)
            record.AddAlias(proxy.substr(5));
}

}  // namespace

int ADUserToRecord(CADSI& adsi, const std::string& domain, const std::string& host, const std::string& user,
                   const std::string& password, const std::string& filter, CDirectoryUserList* users,
                   std::string* trace, HResult* result, const std::vector<std::string>& extraAttributes)
{
    HResult ignored = kHrOk;
    // A caller may pass null for result; the local variable lets everything below write through
    // the pointer without a test.
    if (!result)
        result = &ignored;
    // Emptied before the search starts, so a failed start does not leave records of an earlier
    // call.
    users->clear();
    CADSISearch search;
    int started = StartSearch(search, adsi, domain, host, user, password, filter, extraAttributes, trace, result);
    if (started != kADSIOk)
        return started;
    for (HResult row = *result; row != kHrNoMoreRows; row = search.NextRow()) {
        // Records of the rows already read stay in *users when a later row fails, so the list can
        // be partly filled.
        if (HrFailed(row)) {
            *result = row;
            return kADSISearchFailed;
        }
        // Declared inside the loop so that a column not set in this row cannot show the text of
        // the row before.
        std::string cn, description, mail, dn, account;
        search.GetColumnText(kColumnCommonName, &cn);
        search.GetColumnText(kColumnDescription, &description);
        search.GetColumnText(kColumnMail, &mail);
        mail = CleanDirectoryAddress(mail);
        search.GetColumnText(kColumnDistinguishedName, &dn);
        HResult read = search.GetColumnText(kColumnAccountName, &account);
        // An account name that is not set marks a contact. It takes its cn as name and gets
        // aliases, but the disabled test and the further attributes below are not applied to it.
        if (read == kHrColumnNotSet) {
            auto contact = std::make_unique<CDirectoryUser>(cn, cn, dn, description, mail);
            AddRowAliases(search, *contact);
            users->push_back(std::move(contact));
            continue;
        }
        // A failed read or an empty account name leaves the row out; neither is treated as a
        // contact.
        if (read != kHrOk || account.empty())
            continue;
        std::string control;
        // The column holds a decimal text: "514" is 512 + 2 and has the disabled bit 0x2, so the
        // row is left out, while "512" is kept. A row without the column is kept too.
        if (search.GetColumnText(kColumnAccountControl, &control) == kHrOk &&
            (std::strtol(control.c_str(), nullptr, 10) & kAccountDisabled))
            continue;
        auto record = std::make_unique<CDirectoryUser>(account, cn, dn, description, mail);
        AddRowAliases(search, *record);
        std::string value;
        // An attribute is set only when its column was read, so value never passes on a text left
        // from another column.
        for (const auto& [name, column] : kNamedColumns)
            if (search.GetColumnText(column, &value) == kHrOk)
                record->SetAttribute(name, value);
        for (size_t i = 0; i < extraAttributes.size(); ++i)
            if (search.GetColumnText(kStandardColumnCount + static_cast<int>(i), &value) == kHrOk)
                record->SetAttribute(extraAttributes[i], value);
        users->push_back(std::move(record));
    }
    *result = kHrOk;
    return kADSIOk;
}

// result must not be null here, unlike in ADUserToRecord. addresses may be null; the rows are then
// walked without storing.
int ListMailboxAddresses(CADSI& adsi, const std::string& domain, const std::string& host, const std::string& user,
                         const std::string& password, std::vector<std::string>* addresses, HResult* result)
{
    CADSISearch search;
    int started = StartSearch(search, adsi, domain, host, user, password, "(msExchMailboxGuid=*)", {}, nullptr,
                              result);
    if (started != kADSIOk)
        return started;
    for (HResult row = *result; row != kHrNoMoreRows; row = search.NextRow()) {
        if (HrFailed(row)) {
            *result = row;
            return kADSISearchFailed;
        }
        std::string account, mail;
        // Rows without an account name are passed over even when they have a mail address.
        if (search.GetColumnText(kColumnAccountName, &account) != kHrOk)
            continue;
        // Addresses are added behind what the list already holds, just as read, without the
        // CleanDirectoryAddress step that ADUserToRecord applies.
        if (search.GetColumnText(kColumnMail, &mail) == kHrOk && addresses)
            addresses->push_back(mail);
    }
    *result = kHrOk;
    return kADSIOk;
}

int FindMailByDN(CADSI& adsi, const std::string& domain, const std::string& host, const std::string& user,
                 const std::string& password, const std::string& dn, std::string* mail, HResult* result)
{
    CADSISearch search;
    // The filter is left empty and the DN is compared here row by row, so the cost grows with the
    // number of objects listed. result must not be null.
    int started = StartSearch(search, adsi, domain, host, user, password, "", {}, nullptr, result);
    if (started != kADSIOk)
        return started;
    for (HResult row = *result; row != kHrNoMoreRows; row = search.NextRow()) {
        if (HrFailed(row)) {
            *result = row;
            return kADSISearchFailed;
        }
        std::string account, rowDN;
        // A row is compared only when both its account name and its DN can be read; strcasecmp
        // gives 0 for equal, so a nonzero answer moves on.
        if (search.GetColumnText(kColumnAccountName, &account) != kHrOk ||
            search.GetColumnText(kColumnDistinguishedName, &rowDN) != kHrOk || strcasecmp(rowDN.c_str(), dn.c_str()))
            continue;
        std::string found;
        // The order is the preference: a later column is read only while found is still empty. A
        // matching object without an address therefore sets *mail to empty, whereas no match
        // leaves it unchanged.
        for (int column : {kColumnMail, kColumnOtherMailbox, kColumnRfc822Mailbox})
            if (found.empty())
                search.GetColumnText(column, &found);
        *mail = found;
        break;
    }
    *result = kHrOk;
    return kADSIOk;
}
