// Directory users read through the directory access of adsi_search.h: the
// listing of users, contacts and groups as directory user records, the
// addresses of mailbox-enabled objects, and one object's address by its
// DN. Each opens its own search below the default naming context and
// leaves nothing behind. Results are ADSIResult codes; the HRESULT of the
// last directory call goes to *result.
#pragma once

#include "users/directory/adsi_search.h"
#include "users/directory/directory_user.h"

#include <string>
#include <vector>

// Lists the objects matching filter (empty: users, contacts and groups) as
// records into *users (emptied first): account name, cn, DN, description
// and mail (cleaned as CleanDirectoryAddress does); "otherMailbox", "rfc822Mailbox" and every "SMTP:"/"smtp:" proxy
// address as aliases; the attributes phone, office, mobile, title, dept,
// company and each of extraAttributes (by its own name) when set. A
// disabled account (userAccountControl bit 0x2) is left out; an object
// without an account name (a contact) is listed under its cn. kADSIOk, the
// CADSISearch::Open result, or kADSISearchFailed; *trace receives the
// failure's text.
int ADUserToRecord(CADSI& adsi, const std::string& domain, const std::string& host, const std::string& user,
                   const std::string& password, const std::string& filter, CDirectoryUserList* users,
                   std::string* trace, HResult* result, const std::vector<std::string>& extraAttributes = {});

// Appends the mail address of every object that has a mailbox
// ("msExchMailboxGuid") and an address. kADSIOk, an Open result or
// kADSISearchFailed.
int ListMailboxAddresses(CADSI& adsi, const std::string& domain, const std::string& host, const std::string& user,
                         const std::string& password, std::vector<std::string>* addresses, HResult* result);

// The address of the user, contact or group whose DN equals dn (without
// regard to case): its "mail", else "otherMailbox", else "rfc822Mailbox".
// kADSIOk also when none matched (*mail then unchanged), an Open result or
// kADSISearchFailed.
int FindMailByDN(CADSI& adsi, const std::string& domain, const std::string& host, const std::string& user,
                 const std::string& password, const std::string& dn, std::string* mail, HResult* result);
