/*
 * Runs a subtree search and walks its rows in "cn" order. Open or OpenBase binds the base and
 * learns which controls the server offers, Execute fetches the first page, and FirstRow, NextRow
 * and GetColumn read from it. When the server sorts, one page is held at a time and NextRow
 * fetches the next; otherwise every page is fetched and sorted before Execute returns. results_
 * owns the LDAP messages while rows_ only points into them, so the two are cleared together.
 */
#include "users/directory/adsi_search.h"
#include "foundation/text/ascii_case.h"

#include <ldap.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <strings.h>

namespace {

constexpr char kPagedResultsControl[] = "1.2.840.113556.1.4.319";
constexpr char kSortRequestControl[] = "1.2.840.113556.1.4.473";
constexpr char kSortAttribute[] = "cn";
// The sort key naming its ordering rule, for servers whose "cn" has none
// of its own (OpenLDAP).
constexpr char kSortKeyWithRule[] = "cn:caseIgnoreOrderingMatch";
// How often a page answered "busy" is asked for again (waits of 1, 2, …
// milliseconds).
constexpr int kBusyRetries = 20;

// An entry without "cn" gives an empty key, which sorts before the others.
std::string FirstCommonName(LDAP* handle, LDAPMessage* entry)
{
    berval** values = ldap_get_values_len(handle, entry, kSortAttribute);
    std::string name = values && values[0] ? std::string(values[0]->bv_val, values[0]->bv_len) : std::string();
    ldap_value_free_len(values);
    return name;
}

}  // namespace

const std::vector<std::string>& ADSIStandardAttributes()
{
    static const std::vector<std::string> kNames = {
        "samAccountName", "cn",    "description", "mail",  "otherMailbox", "rfc822Mailbox", "proxyAddresses",
        "userAccountControl", "distinguishedName", "telephoneNumber", "physicalDeliveryOfficeName", "mobile",
        "title", "department", "company",
    };
    return kNames;
}

CADSISearch::CADSISearch() = default;

CADSISearch::~CADSISearch()
{
    if (morePages_ && base_) {
        // A walk left before its last page: a page of size 0 ends the
        // search on the server (RFC 2696).
        pageSize = 0;
        // An answer to this call lands in results_ like any page, so FreeResults has to come after
        // it.
        FetchPage();
    }
    FreeResults();
}

void CADSISearch::FreeResults()
{
    for (LDAPMessage* result : results_)
        ldap_msgfree(result);
    results_.clear();
    rows_.clear();
    row_ = 0;
}

// basePrefix is joined to the naming context as it stands, so it must end in a comma: "OU=Staff,"
// and "DC=example,DC=com" give the base "OU=Staff,DC=example,DC=com". The root DSE and the base
// are opened separately, each with its own connection, and the first is dropped on return.
int CADSISearch::Open(CADSI& adsi, const std::string& domain, const std::string& host, const std::string& user,
                      const std::string& password, const std::string& basePrefix, std::string* trace,
                      HResult* result)
{
    auto fail = [&](int code, const std::string& text) {
        if (trace)
            *trace = text;
        return code;
    };
    *result = kHrOk;
    if (!adsi.IsLoaded())
        return kADSINotPresent;
    const std::string prefix = BuildLDAPPrefix(domain, host, 0);
    const std::string rootPath = prefix + kRootDSE;
    std::unique_ptr<CADsObject> root;
    *result = adsi.OpenObject(rootPath, user, password, &root);
    if (*result != kHrOk) {
        const std::string text = "Open RootDSE " + rootPath + " failure";
        switch (*result) {
        case kHrLogonFailure:
            return fail(kADSIAdminRefused, text);
        case kHrServerDown:
            return fail(kADSIServerDown, text);
        case kHrMissingDomainPart:
            return fail(kADSIMissingDomain, text + ", missing domain part of user");
        default:
            return fail(kADSIBindFailed, text);
        }
    }
    *result = root->GetText("defaultNamingContext", &namingContext_);
    // An empty naming context ends here with *result still kHrOk, so callers must go by the return
    // code.
    if (*result != kHrOk || namingContext_.empty())
        return fail(kADSINotPresent, "Get default naming context failure");
    *result = OpenBase(adsi, prefix + basePrefix + namingContext_, user, password);
    if (*result != kHrOk)
        return fail(kADSIBindFailed, "Open directory search failure");
    return kADSIOk;
}

HResult CADSISearch::OpenBase(CADSI& adsi, const std::string& path, const std::string& user,
                              const std::string& password)
{
    HResult result = adsi.OpenObject(path, user, password, &base_);
    if (result != kHrOk)
        return result;
    // The root DSE over the same connection.
    std::vector<std::string> controls;
    CLdapDirectory& connection = base_->Connection();
    std::vector<std::string> names = {"supportedControl"};
    std::string ignored;
    // When this read fails the list stays empty and both flags end up false: the search then runs
    // without either control and is sorted here.
    if (connection.Search("", 0, "(objectClass=*)", &names, &ignored) == 0 && connection.CountEntries() > 0)
        controls = connection.GetValues(connection.Entries().front(), "supportedControl");
    serverPages_ = std::find(controls.begin(), controls.end(), kPagedResultsControl) != controls.end();
    serverSorts_ = std::find(controls.begin(), controls.end(), kSortRequestControl) != controls.end();
    return kHrOk;
}

int CADSISearch::Execute(const std::string& filter, HResult* result)
{
    FreeResults();
    executed_ = false;
    // An empty cookie asks for the first page of a new search. executed_ stays false until the
    // fetch succeeds, so FirstRow and NextRow refuse a failed search.
    cookie_.clear();
    morePages_ = false;
    filter_ = filter.empty() ? kADSIDefaultFilter : filter;
    *result = base_ ? FetchPages() : kHrInvalidArgument;
    if (*result != kHrOk)
        return kADSISearchFailed;
    executed_ = true;
    return kADSIOk;
}

HResult CADSISearch::FetchPages()
{
    HResult result = FetchPage();
    // serverSorts_ is tested after the first page because FetchPage clears it when the server
    // turns down both sort keys.
    if (result != kHrOk || serverSorts_)
        return result;
    // Sorting here needs every row first.
    while (result == kHrOk && morePages_)
        result = FetchPage();
    LDAP* handle = base_->Connection().Handle();
    std::vector<std::pair<std::string, LDAPMessage*>> keyed;
    for (LDAPMessage* entry : rows_) {
        keyed.emplace_back(AsciiLowerCopy(FirstCommonName(handle, entry)), entry);
    }
    // Keys are compared in ASCII lower case, and equal names keep the order the server sent. Only
    // the pointers in rows_ move. If a later page failed, result still holds its error and Execute
    // reports it.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        rows_[i] = keyed[i].second;
    return result;
}

HResult CADSISearch::FetchPage()
{
    LDAP* handle = base_->Connection().Handle();
    if (!handle)
        return kHrServerDown;
    std::vector<LDAPControl*> controls;
    LDAPControl* paging = nullptr;
    LDAPControl* sorting = nullptr;
    LDAPSortKey** keys = nullptr;
    if (serverPages_) {
        // The cookie is the server's own bytes and may hold zeros, so it goes by length; none is
        // sent with the first page.
        berval cookie{cookie_.size(), cookie_.data()};
        if (ldap_create_page_control(handle, pageSize, cookie_.empty() ? nullptr : &cookie, 0, &paging) ==
            LDAP_SUCCESS)
            controls.push_back(paging);
    }
    if (serverSorts_) {
        if (ldap_create_sort_keylist(&keys, sortKey_.data()) == LDAP_SUCCESS &&
            ldap_create_sort_control(handle, keys, 0, &sorting) == LDAP_SUCCESS)
            controls.push_back(sorting);
    }
    controls.push_back(nullptr);
    // These point into attributes_, which must not change until the search call returns. An empty
    // list passes null instead, which asks for the entry's user attributes.
    std::vector<char*> names;
    for (std::string& name : attributes_)
        names.push_back(name.data());
    names.push_back(nullptr);
    timeval wait{base_->Connection().timeLimit + 1, 0};
    LDAPMessage* answer = nullptr;
    int code = ldap_search_ext_s(handle, base_->DN().c_str(), LDAP_SCOPE_SUBTREE, filter_.c_str(),
                                 attributes_.empty() ? nullptr : names.data(), 0, controls.data(), nullptr, &wait,
                                 0, &answer);
    // Freed before the branches below, as each retry builds its own controls.
    if (paging)
        ldap_control_free(paging);
    if (sorting)
        ldap_control_free(sorting);
    if (keys)
        ldap_free_sort_keylist(keys);
    if (sorting && (code == LDAP_INAPPROPRIATE_MATCHING || code == LDAP_UNAVAILABLE_CRITICAL_EXTENSION)) {
        // The server cannot sort on the key: name the ordering rule, and
        // failing that, sort here.
        ldap_msgfree(answer);
        // Each refusal goes one step down: "cn", then "cn:caseIgnoreOrderingMatch", then no sort
        // control, so this retries at most twice. The key chosen stays in sortKey_ for later
        // searches of this object.
        if (sortKey_ == kSortAttribute)
            sortKey_ = kSortKeyWithRule;
        else
            serverSorts_ = false;
        return FetchPage();
    }
    // Only follow-on pages are retried. The waits asked for add up to 1 + 2 + … + 20 = 210
    // milliseconds for one page, after which LDAP_BUSY goes on to HResultFromLdap and becomes
    // kHrServerDown.
    if (code == LDAP_BUSY && sorting && !cookie_.empty() && busyRetries_ < kBusyRetries) {
        // OpenLDAP answers a page asked for while it still finishes the
        // last one as busy: ask again once it has.
        ldap_msgfree(answer);
        ++busyRetries_;
        std::this_thread::sleep_for(std::chrono::milliseconds(busyRetries_));
        return FetchPage();
    }
    busyRetries_ = 0;
    // A size limit reached can still bring rows, so they are kept and the call reports kHrOk.
    if (code != LDAP_SUCCESS && code != LDAP_SIZELIMIT_EXCEEDED) {
        ldap_msgfree(answer);
        return HResultFromLdap(code);
    }
    results_.push_back(answer);
    morePages_ = false;
    LDAPControl** returned = nullptr;
    int resultCode = LDAP_SUCCESS;
    // The last argument, 0, keeps answer alive, since rows_ will point into it.
    if (ldap_parse_result(handle, answer, &resultCode, nullptr, nullptr, nullptr, &returned, 0) == LDAP_SUCCESS &&
        returned) {
        if (LDAPControl* page = ldap_control_find(kPagedResultsControl, returned, nullptr)) {
            ber_int_t estimate = 0;
            berval cookie{0, nullptr};
            if (ldap_parse_pageresponse_control(handle, page, &estimate, &cookie) == LDAP_SUCCESS) {
                // The server marks the last page with an empty cookie; without a paging control in
                // the answer morePages_ stays false.
                cookie_.assign(cookie.bv_val ? cookie.bv_val : "", cookie.bv_len);
                morePages_ = !cookie_.empty();
                ber_memfree(cookie.bv_val);
            }
        }
        ldap_controls_free(returned);
    }
    for (LDAPMessage* entry = ldap_first_entry(handle, answer); entry; entry = ldap_next_entry(handle, entry))
        rows_.push_back(entry);
    return kHrOk;
}

HResult CADSISearch::FirstRow()
{
    // With server sorting this is the first row of the page held, as NextRow frees the pages
    // before it.
    row_ = 0;
    if (!executed_)
        return kHrInvalidArgument;
    return row_ < rows_.size() ? kHrOk : kHrNoMoreRows;
}

HResult CADSISearch::NextRow()
{
    if (!executed_)
        return kHrInvalidArgument;
    if (row_ < rows_.size())
        ++row_;
    if (row_ >= rows_.size() && morePages_) {
        // The server sorts: the next page follows on from this one.
        for (LDAPMessage* result : results_)
            ldap_msgfree(result);
        results_.clear();
        rows_.clear();
        row_ = 0;
        // A failed fetch leaves no rows but keeps cookie_ and morePages_, so another NextRow asks
        // for the same page.
        if (HResult result = FetchPage(); result != kHrOk)
            return result;
    }
    return row_ < rows_.size() ? kHrOk : kHrNoMoreRows;
}

HResult CADSISearch::GetColumn(int index, std::vector<std::string>* values) const
{
    values->clear();
    // index counts in attributes_ as it is now, so SetAttributes during a walk changes what a
    // column means.
    if (row_ >= rows_.size() || index < 0 || static_cast<size_t>(index) >= attributes_.size())
        return kHrInvalidArgument;
    LDAP* handle = base_->Connection().Handle();
    const std::string& name = attributes_[index];
    berval** found = ldap_get_values_len(handle, rows_[row_], name.c_str());
    for (int i = 0; found && found[i]; ++i)
        values->emplace_back(found[i]->bv_val, found[i]->bv_len);
    ldap_value_free_len(found);
    // Without such an attribute the entry still carries its name, so the DN is taken from the
    // entry itself.
    if (values->empty() && strcasecmp(name.c_str(), "distinguishedName") == 0) {
        char* dn = ldap_get_dn(handle, rows_[row_]);
        if (dn)
            values->emplace_back(dn);
        ldap_memfree(dn);
    }
    return values->empty() ? kHrColumnNotSet : kHrOk;
}

HResult CADSISearch::GetColumnText(int index, std::string* text) const
{
    std::vector<std::string> values;
    HResult result = GetColumn(index, &values);
    *text = values.empty() ? std::string() : values.front();
    return result;
}
