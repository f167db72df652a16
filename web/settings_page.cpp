// The web interface's built-in page "settings".
#include "web/settings_page.h"

#include "core/service/template.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/markup_escape.h"
#include "message/email_address.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "users/contacts/contact_csv_format.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_vcard_format.h"
#include "users/user_record.h"
#include "users/user_text.h"
#include "web/web_ui_server.h"
#include "webbase/form_token.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

constexpr int kSettingsOk = 200;
constexpr int kSettingsForbidden = 403;
constexpr int kSettingsTooLarge = 413;
constexpr int kSettingsUnprocessable = 422;

constexpr std::string_view kTokenPrefix = "TWK_SETTINGS_";

// The answer of a submitted import dialog: the window that opened it sends
// its settings form again (showing the new list), and the dialog closes.
constexpr const char* kResubmitOpener =
    "<html>\r\n<head>\r\n<script type=\"text/javascript\">\r\n<!--\r\n"
    "window.opener.document.forms[\"frmusersettings\"].submit();\r\n"
    "window.close();\r\n"
    "-->\r\n</script>\r\n</head>\r\n<body>\r\n</body>\r\n</html>\r\n";

void AppendPlain(CStr& out, std::string_view text)
{
    out.Append(static_cast<int32_t>(text.size()), text.data());
}

// The query item name, else the form field name (decoded); null when
// neither is there.
const char* RequestValue(CHTTPRequest* request, const char* name)
{
    const int length = static_cast<int>(std::strlen(name));
    const char* value = request->GetParam(length, name, 1);
    return value ? value : request->GetFormField(length, name, 1);
}

// The address an import takes from text: the text up to its first CR, LF,
// TAB or ',' read as an e-mail address, in the form the user database
// stores (lower case); empty when that is not a valid address.
std::string ImportedAddress(std::string_view text)
{
    // Without such a character find_first_of gives npos, which min turns into the length of the
    // whole text.
    const std::string cut(text.substr(0, std::min(text.find_first_of("\r\n\t,"), text.size())));
    const CEmailAddress address(cut.c_str(), nullptr);
    if (!address.IsValid(false) || !address.GetAddress())
        return std::string();
    return LowerAddress(address.GetAddress());
}

// Adds the valid address of text to list unless it is there (byte compare).
void AddImported(std::vector<std::string>& list, std::string_view text)
{
    const std::string address = ImportedAddress(text);
    // New addresses arrive in lower case, so two that differ only in case are added once.
    if (!address.empty() && std::find(list.begin(), list.end(), address) == list.end())
        list.push_back(address);
}

// The addresses of the import dialog's ticked boxes: each item "chk<n>"
// followed at once by the item "addr<n>" gives that item's value.
void AddTickedAddresses(CHTTPRequest* request, std::vector<std::string>& list)
{
    const int count = request->GetFormFieldCount();
    // Stops one short of the end because each step also reads the next item.
    for (int i = 0; i + 1 < count; ++i) {
        const std::string_view item = request->GetFormFieldAt(i);
        const std::string_view name = item.substr(0, std::min(item.find('='), item.size()));
        if (name.size() <= 3 || name.substr(0, 3) != "chk")
            continue;
        // The '=' is part of the comparison, so "chk1" does not pair with "addr12". Browsers send
        // only the ticked boxes, in form order: the items chk1, addr1, addr2, chk3, addr3 add the
        // addresses 1 and 3.
        const std::string expected = "addr" + std::string(name.substr(3)) + "=";
        const std::string_view next = request->GetFormFieldAt(i + 1);
        if (next.substr(0, expected.size()) != expected)
            continue;
        std::string value(next.substr(expected.size()));
        // Decodes in place; the text can only get shorter, so it is cut to the returned length.
        value.resize(static_cast<size_t>(URLDecodeN(static_cast<int32_t>(value.size()), value.data(), 1)));
        AddImported(list, value);
    }
}

// What reading an uploaded address book gave.
enum UploadOutcome { kUploadRead, kUploadTooLarge, kUploadUnreadable };

// Adds the preferred address of every contact of the address book in file
// (a vCard file when it looks like one, else CSV) to list.
UploadOutcome AddUploadedAddresses(const CHTTPUpload& upload, int64_t maxBytes, std::vector<std::string>& list)
{
    std::error_code error;
    // The size is asked of the file system first, so a file over the limit is never read into
    // memory. One of exactly maxBytes is accepted.
    const auto size = std::filesystem::file_size(upload.path.data, error);
    if (error)
        return kUploadUnreadable;
    if (static_cast<int64_t>(size) > maxBytes)
        return kUploadTooLarge;
    std::ifstream file(upload.path.data, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A stream that could not be opened has failbit set without eofbit, and ends here.
    if (!file.good() && !file.eof())
        return kUploadUnreadable;
    CContactVCardFormat vcard;
    CContactCSVFormat csv;
    CContactFormat& format = vcard.IsFormat(upload.fileName.data ? upload.fileName.data : "", &text)
                                 ? static_cast<CContactFormat&>(vcard)
                                 : static_cast<CContactFormat&>(csv);
    ContactList contacts;
    // Nothing has been added to list up to this point, so an unreadable book leaves it as it was.
    if (format.Read(text) != kContactOk || format.TakeContacts(contacts) != kContactOk)
        return kUploadUnreadable;
    for (const auto& contact : contacts) {
        std::string address;
        if (contact && contact->PreferredEmail(address))
            AddImported(list, address);
    }
    return kUploadRead;
}

// The user's spam white list.
std::vector<std::string> WhiteList(CUserRecord& user)
{
    // The 1 selects the white list and must match the one in StoreWhiteList. The answer is a copy,
    // so it still holds the old entries after the user's list has been replaced.
    const std::vector<std::string>* list = user.GetSenderList(1);
    return list ? *list : std::vector<std::string>();
}

// Stores list as user's white list when it differs from before; false when
// the database refused it.
bool StoreWhiteList(CUserRecord& user, const std::vector<std::string>& before, const std::vector<std::string>& list)
{
    // An unchanged list counts as stored without asking the database, as when each imported
    // address is there already.
    return list == before || user.SetSenderList(1, list);
}

// A tab's link: an anchor with the title whose click calls fnSettings with
// the area and the page.
void AppendTabLink(CStr& out, const char* area, const char* page, const char* title)
{
    // The anchor is left open: the caller adds its content and the closing tag. Area and page land
    // in a script string and the title in an attribute, hence the different escapes.
    AppendPlain(out, "<a title=\"");
    AppendEscaped(out, title, kEscapeHtmlAttribute);
    AppendPlain(out, "\" onclick=\"return fnSettings('");
    AppendEscaped(out, area, kEscapeScriptString);
    AppendPlain(out, "','");
    AppendEscaped(out, page, kEscapeScriptString);
    AppendPlain(out, "');\">");
}

void AppendTabImage(CStr& out, const char* title, const char* image)
{
    AppendPlain(out, "<img alt=\"");
    AppendEscaped(out, title, kEscapeHtmlAttribute);
    AppendPlain(out, "\" src=\"img/");
    AppendEscaped(out, image, kEscapeHtmlAttribute);
    AppendPlain(out, "\">");
}

const char* Option(const CSZList& options, int32_t index)
{
    // A token may carry fewer options than the layout has places; a missing one reads as empty
    // text, so callers need no null test.
    const char* item = index < options.count ? options.GetItem(index) : nullptr;
    return item ? item : "";
}

}  // namespace

CSettingsPage::CSettingsPage(CWebUIServer* server)
    : CWebPage(server, CWebUIServer::kSettingsPage, kInherit),
      owner(server)
{
    order = CWebUIServer::kSettingsOrder;
}

int CSettingsPage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    // Render gets no session as a parameter, so it is kept in a member for the length of the base
    // call and cleared afterwards, leaving no pointer to a session that may be gone.
    servingSession = session;
    const int status = CWebPage::HandleRequest(session, request, out);
    servingSession = nullptr;
    return status;
}

int CSettingsPage::Render(CHTTPRequest* request, const WebPathParts& remainingParts, const char* clientAddress,
                          CStr& headText, CStr& bodyText)
{
    // The base page writes first and the settings follow in the same body; the status returned is
    // that of the settings.
    CWebPage::Render(request, remainingParts, clientAddress, headText, bodyText);
    return RenderSettings(servingSession, request, bodyText);
}

CTemplate* CSettingsPage::GetAreaTemplate(CUser* user, const char* areaName, int64_t index)
{
    if (!areaName || index < 0)
        return nullptr;
    // In the own area index 0 is the frame that encloses the pages, so its pages start at 1; those
    // of other areas start at 0.
    if (std::strcmp(areaName, kOwnArea) == 0)
        return index >= 1 && index < static_cast<int64_t>(Templates().size()) ? Templates()[index] : nullptr;
    CWebPage* area = owner ? owner->FindArea(areaName) : nullptr;
    // Both the tabs and the shown page go through this test, so an area that is switched off or
    // closed to the user yields neither, even when the request names it.
    if (!area || !area->enabled || !area->IsUserAllowed(user) ||
        index >= static_cast<int64_t>(area->Templates().size()))
        return nullptr;
    return area->Templates()[index];
}

void CSettingsPage::RenderWithCommonTokens(PageTokenContext& context, CTemplate& page, CStr& out)
{
    page.Init();
    // Literal parts and tokens alternate, part i standing before token i, and the last part can
    // have no token after it.
    for (int32_t i = 0; i < page.GetLiteralCount(); ++i) {
        page.AppendPart(i, out);
        if (i < page.GetTokenCount() && !ExpandCommonToken(context, page.GetToken(i), &page, i, out))
            page.ExpandUnknownToken(i, out);
    }
}

std::unique_ptr<CUser> CSettingsPage::FindSessionUser(CWebSession* session)
{
    std::unique_ptr<CUser> found;
    if (session && session->HasUser() && owner && owner->userDB) {
        CUser* user = nullptr;
        // A found user passes to the unique_ptr, which deletes it; on any other answer the
        // database disposes of whatever it put in user.
        if (owner->userDB->FindUser(session->user.data, &user, 0) == CUserDB::kFound)
            found.reset(user);
        else
            owner->userDB->DeleteRecord(&user);
    }
    return found;
}

int CSettingsPage::RenderImportAction(PageTokenContext& context, CHTTPRequest* request, CUserRecord* record,
                                      bool mayChange, CStr& bodyText)
{
    // Without the SUBMIT field the dialog is only being opened. Showing it changes no list, so
    // mayChange is not asked for yet.
    if (!request->HasFormField(6, "SUBMIT")) {
        if (CTemplate* dialog = owner ? owner->GetTemplate(kImportTemplate, log) : nullptr)
            RenderWithCommonTokens(context, *dialog, bodyText);
        return kSettingsOk;
    }
    if (!mayChange) {
        AppendPlain(bodyText, "The addresses were not imported: the form is out of date or did not come from "
                              "this page. Please open the import again.");
        return kSettingsForbidden;
    }
    const char* dest = request->GetParam(4, "dest", 1);
    // Only "spam" changes a list; any other destination goes straight to the script that closes
    // the dialog.
    if (dest && std::strcmp(dest, "spam") == 0) {
        const std::vector<std::string> before = record ? WhiteList(*record) : std::vector<std::string>();
        std::vector<std::string> list = before;
        AddTickedAddresses(request, list);
        if (!record || !StoreWhiteList(*record, before, list)) {
            AppendPlain(bodyText, "The addresses could not be saved.");
            return kSettingsUnprocessable;
        }
    }
    AppendPlain(bodyText, kResubmitOpener);
    return kSettingsOk;
}

int CSettingsPage::ImportUpload(const CHTTPUpload& upload, CUserRecord* record, bool mayChange, std::string& notice)
{
    const int64_t limit = owner ? owner->maxImportBytes : CWebUIServer::kDefaultMaxImportBytes;
    // These tests come before the file is opened, so a refused upload is not parsed.
    if (!mayChange) {
        notice = "The file was not imported: the form is out of date or did not come from this page. Please "
                 "send it again.";
        return kSettingsForbidden;
    }
    if (!record) {
        notice = "The addresses could not be saved.";
        return kSettingsUnprocessable;
    }
    const std::vector<std::string> before = WhiteList(*record);
    std::vector<std::string> list = before;
    switch (AddUploadedAddresses(upload, limit, list)) {
    case kUploadTooLarge:
        notice = "The file was not imported: it is larger than " + std::to_string(limit) + " bytes.";
        return kSettingsTooLarge;
    case kUploadUnreadable:
        notice = "The file was not imported: it is not an address book in vCard or CSV form.";
        return kSettingsUnprocessable;
    case kUploadRead:
        if (!StoreWhiteList(*record, before, list)) {
            notice = "The addresses could not be saved.";
            return kSettingsUnprocessable;
        }
        // list began as a copy of before and can only grow, so the difference cannot wrap below 0.
        // With 10 entries before and 5 contacts, 2 of them known already, it is 3; contacts
        // without a valid address are not counted.
        notice = "Addresses added to the white list: " + std::to_string(list.size() - before.size()) + ".";
        break;
    }
    return kSettingsOk;
}

void CSettingsPage::ChooseTab(CWebSession* session, CHTTPRequest* request, std::string& area, int64_t& page)
{
    if (!session)
        return;
    const char* chosen = RequestValue(request, "area");
    // A choice in the request is stored first and read back below, so later requests that name no
    // area show the same tab.
    if (chosen && *chosen) {
        const char* chosenPage = RequestValue(request, "page");
        session->SetValue(kAreaValue, chosen);
        session->SetValue(kPageValue, chosenPage ? chosenPage : "");
    }
    const char* kept = session->GetValue(kAreaValue);
    // The stored area is taken as it came; GetAreaTemplate decides later whether it can be shown.
    if (kept && *kept) {
        area = kept;
        page = session->GetValueInt(kPageValue);
    } else {
        session->SetValue(kAreaValue, area.c_str());
        session->SetValueInt(kPageValue, page);
    }
}

void CSettingsPage::AppendTab(CUser* user, CTemplate& frame, int32_t token, bool listForm, const std::string& area,
                              int64_t page, CStr& bodyText)
{
    // The options of the list form are area, page, title and image; those of the other form are
    // area, page, class, title and image.
    std::unique_ptr<CSZList> options(frame.GetTokenOptions(token, listForm ? 4 : 3, &bodyText));
    if (!options)
        return;
    const char* tabArea = Option(*options, 0);
    const char* tabPage = Option(*options, 1);
    // Text that is no number gives 0, which is the first page of another area but no page of the
    // own area.
    const int64_t tabIndex = std::strtoll(tabPage, nullptr, 10);
    // A tab is left out altogether when its page could not be shown.
    if (!GetAreaTemplate(user, tabArea, tabIndex))
        return;
    const bool current = area == tabArea && page == tabIndex;
    if (listForm) {
        const char* title = Option(*options, 2);
        AppendPlain(bodyText, current ? "<li class=\"select\">" : "<li>");
        AppendTabLink(bodyText, tabArea, tabPage, title);
        AppendTabImage(bodyText, title, Option(*options, 3));
        AppendPlain(bodyText, "</a>\r\n<label>");
        AppendTabLink(bodyText, tabArea, tabPage, title);
        AppendEscaped(bodyText, title, kEscapeHtmlAttribute);
        AppendPlain(bodyText, "</a></label></li>\r\n");
        return;
    }
    // The class is a stem: "tab" gives "tab" or, for the current tab, "tabselect" on the outer
    // element, and "tabimg" and "tabtext" on the inner ones.
    const std::string tabClass = Option(*options, 2);
    const char* title = Option(*options, 3);
    AppendPlain(bodyText, "<div class=\"");
    AppendEscaped(bodyText, tabClass + (current ? "select" : ""), kEscapeHtmlAttribute);
    AppendPlain(bodyText, "\">\r\n<div class=\"");
    AppendEscaped(bodyText, tabClass + "img", kEscapeHtmlAttribute);
    AppendPlain(bodyText, "\">");
    AppendTabLink(bodyText, tabArea, tabPage, title);
    AppendTabImage(bodyText, title, Option(*options, 4));
    AppendPlain(bodyText, "</a></div>\r\n<div class=\"");
    AppendEscaped(bodyText, tabClass + "text", kEscapeHtmlAttribute);
    AppendPlain(bodyText, "\">");
    AppendTabLink(bodyText, tabArea, tabPage, title);
    AppendEscaped(bodyText, title, kEscapeHtmlAttribute);
    AppendPlain(bodyText, "</a></div>\r\n</div>\r\n");
}

void CSettingsPage::RenderFrame(PageTokenContext& context, const std::string& area, int64_t page,
                                const std::string& notice, CStr& bodyText)
{
    CTemplate& frame = *Templates()[0];
    frame.Init();
    for (int32_t i = 0; i < frame.GetLiteralCount(); ++i) {
        frame.AppendPart(i, bodyText);
        if (i >= frame.GetTokenCount())
            continue;
        const std::string_view token = frame.GetToken(i);
        if (token.substr(0, kTokenPrefix.size()) != kTokenPrefix) {
            if (!ExpandCommonToken(context, frame.GetToken(i), &frame, i, bodyText))
                frame.ExpandUnknownToken(i, bodyText);
            continue;
        }
        const std::string_view name = token.substr(kTokenPrefix.size());
        // Names are compared by their beginning, so "TABLI" also enters the "TAB" branch; the list
        // form is told apart only in the call of AppendTab.
        if (name.starts_with("CURRENTAREA")) {
            AppendEscaped(bodyText, area, kEscapeHtmlAttribute);
        } else if (name.starts_with("CURRENTPAGE")) {
            AppendPlain(bodyText, std::to_string(page));
        } else if (name.starts_with("NOTICE")) {
            AppendEscaped(bodyText, notice, kEscapeHtmlAttribute);
        } else if (name.starts_with("PAGE")) {
            // The template is looked up with the user's rights; without a session or a template to
            // show, the place stays empty.
            CTemplate* shown = context.session ? GetAreaTemplate(context.user, area.c_str(), page) : nullptr;
            if (shown)
                RenderWithCommonTokens(context, *shown, bodyText);
        } else if (name.starts_with("TAB")) {
            AppendTab(context.user, frame, i, name.starts_with("TABLI"), area, page, bodyText);
        } else {
            frame.ExpandUnknownToken(i, bodyText);
        }
    }
}

int CSettingsPage::RenderSettings(CWebSession* session, CHTTPRequest* request, CStr& bodyText)
{
    PageTokenContext context(session, request, nullptr);
    // The session's user, looked up once for the tokens, the tabs and the
    // imports.
    const std::unique_ptr<CUser> found = FindSessionUser(session);
    // context and record only borrow from found, which therefore has to live until the page is
    // written.
    context.user = found.get();
    // Null without a user or when the user is of another type; an import then reports that the
    // addresses could not be saved.
    auto* record = dynamic_cast<CUserRecord*>(found.get());
    // Worked out once, before anything is changed; both import paths take it as leave to write.
    const bool mayChange = HasFormToken(session, request);

    const char* action = RequestValue(request, "action");
    // A named action answers alone, without the frame. An unknown one gives 200 and adds nothing
    // to the body.
    if (action && *action)
        return std::strcmp(action, "addressimport") == 0
                   ? RenderImportAction(context, request, record, mayChange, bodyText)
                   : kSettingsOk;

    std::string notice;
    int status = kSettingsOk;
    const CHTTPUpload* upload = request->FindUpload(kUploadField);
    // A form sent with no file chosen still carries the field, with an empty file name.
    if (upload && upload->fileName.length > 0)
        status = ImportUpload(*upload, record, mayChange, notice);

    // Loaded while the list is still empty. The order matters: RenderFrame takes index 0 as the
    // frame, and the default page 1 is the first tab.
    if (Templates().empty()) {
        AddTemplate(kFrameTemplate);
        AddTemplate(kFirstTabTemplate);
    }
    std::string area = kOwnArea;
    int64_t page = 1;
    ChooseTab(session, request, area, page);
    // After a failed import the page is still rendered, so that the notice appears along with the
    // error status.
    if (!Templates().empty())
        RenderFrame(context, area, page, notice, bodyText);
    return status;
}
