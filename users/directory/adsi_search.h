// A directory search in the manner of ADSI's IDirectorySearch, over LDAP:
// bound to the root DSE for the default naming context, then to the
// search base below it; the search runs the subtree with a page size of
// 20000 and sorted on "cn", both by the server's controls when it offers
// them (paged results, RFC 2696; server-side sorting, RFC 2891), else
// every page is fetched and the rows sorted here. Rows are walked with
// FirstRow/NextRow and read by column index. Not shared between threads.
#pragma once

#include "users/directory/ads_object.h"
#include "users/directory/adsi.h"

#include <memory>
#include <string>
#include <vector>

struct ldapmsg;

// The standard attribute list of directory searches, by index; callers
// may append further names.
enum ADSIColumn : int {
    kColumnAccountName = 0,
    kColumnCommonName,
    kColumnDescription,
    kColumnMail,
    kColumnOtherMailbox,
    kColumnRfc822Mailbox,
    kColumnProxyAddresses,
    kColumnAccountControl,
    kColumnDistinguishedName,
    kColumnTelephone,
    kColumnOffice,
    kColumnMobile,
    kColumnTitle,
    kColumnDepartment,
    kColumnCompany,
    kStandardColumnCount,
};
const std::vector<std::string>& ADSIStandardAttributes();

// The filter of an empty one: users, contacts and groups.
inline constexpr char kADSIDefaultFilter[] =
    "(|(objectCategory=user)(objectCategory=contact)(objectCategory=group))";

class CADSISearch {
public:
    CADSISearch();
    CADSISearch(const CADSISearch&) = delete;
    CADSISearch& operator=(const CADSISearch&) = delete;
    ~CADSISearch();

    // The attribute names of the next search.
    void SetAttributes(std::vector<std::string> names) { attributes_ = std::move(names); }

    // Binds the root DSE at BuildLDAPPrefix(domain, host, 0) as user, reads
    // its default naming context and binds the search base (the prefix,
    // basePrefix when given, and the naming context). kADSIOk;
    // kADSINotPresent (access not loaded, or no naming context);
    // kADSIAdminRefused, kADSIServerDown, kADSIMissingDomain or
    // kADSIBindFailed when the root DSE bind failed; kADSIBindFailed when
    // the base did. The last HRESULT goes to *result, a failure's text
    // replaces *trace.
    int Open(CADSI& adsi, const std::string& domain, const std::string& host, const std::string& user,
             const std::string& password, const std::string& basePrefix, std::string* trace, HResult* result);
    // Binds the search base at path (an LDAP path) as user, and asks its
    // server's root DSE which controls it offers. The HRESULT of the bind.
    HResult OpenBase(CADSI& adsi, const std::string& path, const std::string& user, const std::string& password);
    // Starts the search (an empty filter: kADSIDefaultFilter). kADSIOk, or
    // kADSISearchFailed with the HRESULT in *result.
    int Execute(const std::string& filter, HResult* result);

    // kHrOk on a row, kHrNoMoreRows past the last, or the HRESULT of a
    // failed page.
    HResult FirstRow();
    HResult NextRow();
    // The first value of the column as text: kHrOk, kHrColumnNotSet when
    // the row has no value. "distinguishedName" reads the row's DN.
    HResult GetColumnText(int index, std::string* text) const;
    // Every value of the column, as GetColumnText.
    HResult GetColumn(int index, std::vector<std::string>* values) const;

    const std::string& NamingContext() const { return namingContext_; }
    // What the server offered (known after Open).
    bool ServerPages() const { return serverPages_; }
    bool ServerSorts() const { return serverSorts_; }

    int pageSize = 20000;

private:
    // Fetches the next page into rows_ (every page, sorted here, when the
    // server does not sort).
    HResult FetchPages();
    HResult FetchPage();
    void FreeResults();

    std::unique_ptr<CADsObject> base_;
    std::vector<std::string> attributes_;
    std::string namingContext_;
    std::string filter_;
    bool serverPages_ = false;
    bool serverSorts_ = false;
    bool executed_ = false;
    std::string sortKey_ = "cn";
    int busyRetries_ = 0;
    std::string cookie_;
    bool morePages_ = false;
    std::vector<ldapmsg*> results_;  // owned
    std::vector<ldapmsg*> rows_;     // entries of results_
    size_t row_ = 0;
};
