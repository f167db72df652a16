// The Outlook connector download page.
#include "web/outlook_connector_page.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/files/file_data.h"
#include "foundation/files/temp_file.h"
#include "foundation/files/zip_archive.h"
#include "foundation/text/markup_escape.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/ip_text.h"
#include "net/public_host.h"
#include "net/send_buffer.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/http_interface.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace {

// The settings' tokens in the order they are matched (by their leading
// characters); what each writes for the user.
enum class IniValue { kText, kDisplayName, kOrganisation, kEmail, kLogin, kPassword, kHost };
// One row of the settings table. The name is compared as a prefix of the template's token, and
// text stays null for values that come from the user or the host.
struct IniToken {
    const char* name;
    IniValue value;
    const char* text;  // for kText
};
// Order matters because the first matching prefix wins: the PORT and SSL forms of
// TWK_AUTOREGISTRATION stand before the plain one, which would otherwise answer "Yes" for both.
// The install path is written with its own quotation marks and with doubled backslashes.
constexpr IniToken kIniTokens[] = {
    {"TWK_INSTALL_PATH", IniValue::kText, "\"c:\\\\Program Files\\\\Tarnwick Outlook Connector\""},
    {"TWK_AUTOREGISTRATIONPORT", IniValue::kText, "80"},
    {"TWK_AUTOREGISTRATIONSSL", IniValue::kText, "No"},
    {"TWK_AUTOREGISTRATION", IniValue::kText, "Yes"},
    {"TWK_ACCOUNTDISPLAYNAME", IniValue::kDisplayName, nullptr},
    {"TWK_FULLNAME", IniValue::kDisplayName, nullptr},
    {"TWK_ORGANIZATION", IniValue::kOrganisation, nullptr},
    {"TWK_EMAIL", IniValue::kEmail, nullptr},
    {"TWK_USER", IniValue::kLogin, nullptr},
    {"TWK_PASS", IniValue::kPassword, nullptr},
    {"TWK_HOST", IniValue::kHost, nullptr},
    {"TWK_SMTPPORT", IniValue::kText, "25"},
    {"TWK_LDAPPORT", IniValue::kText, "389"},
    {"TWK_IMAPPORT", IniValue::kText, "143"},
};

// A value written into an ini line: it ends at the first line break, so a
// setting can never add a line of its own.
std::string_view OneLine(const char* text)
{
    // Null counts as empty. Without a line break the search gives npos and substr keeps the whole
    // text; "Ann\r\nx=1" gives "Ann". The result points into the caller's text, which must outlive
    // it.
    const std::string_view value = text ? text : "";
    return value.substr(0, value.find_first_of("\r\n"));
}

// Reads by length, so zero bytes in a program file survive. The flag found tells an unreadable
// file from an empty one, since both return an empty string.
std::string WholeFile(const std::string& path, bool* found)
{
    std::unique_ptr<CStr> data(ReadFileData(path.c_str(), nullptr, nullptr, "rb"));
    *found = data != nullptr;
    return data && data->data ? std::string(data->data, static_cast<size_t>(data->length)) : std::string();
}

// Removes a file when it goes out of scope.
struct RemovedFile {
    std::string path;
    // The error code overload keeps a failed removal from throwing out of a destructor. An empty
    // path means that no file was handed over yet.
    ~RemovedFile()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove(path, ignored);
    }
};

constexpr std::string_view kNotMade = "The installer could not be made; the server's log may say why.";

// A short page of status saying why no installer was handed out.
int WriteReason(CSendBuffer* out, int status, std::string_view reason)
{
    // The body is built first because the header needs its length. The reason is escaped since it
    // can contain a file path, and the status is returned so that callers can answer and leave in
    // one statement.
    CStr body;
    body.AppendSz("<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>Outlook connector</title></head>\n"
                  "<body><h1>Outlook connector</h1>\n<p class=\"error\">");
    AppendEscaped(body, reason, kEscapeHtmlAttribute);
    body.AppendSz("</p>\n<p><a href=\"../\">Back to webmail</a></p></body></html>\n");
    WriteHTTPHeader(out->text, status, nullptr, body.length, 0, "text/html; charset=UTF-8", 0, 0, nullptr, 1, 0);
    out->text.AppendRaw(body.length, body.data);
    return status;
}

bool IsFile(const std::string& path)
{
    // A path that cannot be examined counts as no file, the same as a folder or a missing entry,
    // instead of throwing.
    std::error_code unknown;
    return std::filesystem::is_regular_file(path, unknown);
}

}  // namespace

COutlookConnectorPage::COutlookConnectorPage(CHTTPInterface* owner, std::string iniPath, std::string setupPath,
                                             std::string stubPath)
    : CWebPage(owner, kPageName, kInherit),
      iniTemplate(std::move(iniPath)),
      setupProgram(std::move(setupPath)),
      stub(std::move(stubPath))
{
}

// Fills the template through a callback that looks each token up in kIniTokens. User texts and the
// host pass through OneLine, which keeps every value on its own line of the ini; a new value taken
// from the user needs the same treatment.
std::string COutlookConnectorPage::RenderIni(const CUser& user)
{
    const char* host = nullptr;
    // Without a usable public host the token is written as empty text; the rendering goes on.
    if (!publicHost || publicHost->GetPublicHostOrAddress(&host) != kPublicHostOk)
        host = nullptr;
    CStr text;
    iniTemplate.Render(text, [&](const std::string& token, CStr& value) {
        for (const IniToken& known : kIniTokens) {
            // A longer token takes the row whose name it begins with, so "TWK_PASSWORD" would be
            // answered by "TWK_PASS".
            if (!token.starts_with(known.name))
                continue;
            std::string_view written;
            switch (known.value) {
            case IniValue::kText: written = known.text; break;
            case IniValue::kDisplayName: written = OneLine(user.GetSetting("d")); break;
            case IniValue::kOrganisation: break;
            case IniValue::kEmail: written = OneLine(user.GetSetting("e")); break;
            case IniValue::kLogin: written = OneLine(user.GetName()); break;
            case IniValue::kPassword: written = OneLine(user.GetPassword()); break;
            case IniValue::kHost: written = OneLine(host); break;
            }
            // Written by length because a view cut at a line break has no terminator at its end.
            value.AppendRaw(static_cast<int32_t>(written.size()), written.data());
            return;
        }
    });
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

// Checks the set-up program before the stub and returns the path as configured, which
// HandleRequest shows in its 404 page.
std::string COutlookConnectorPage::MissingFile() const
{
    for (const std::string* path : {&setupProgram, &stub})
        if (!IsFile(*path))
            return *path;
    return {};
}

// Runs from the cheap refusals to the costly work: files present, transport allowed, user found,
// then settings, zip and installer. Nothing goes into out until the outcome is known, so each
// failure can still answer with its own status and page.
int COutlookConnectorPage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    if (const std::string missing = MissingFile(); !missing.empty())
        return WriteReason(out, 404,
                           "The Outlook connector is not installed on this server (" + missing +
                               " is missing). Ask your administrator to install it.");
    // Tested before the user record is read, so a refused request never gets as far as the
    // password. Loopback clients pass without TLS.
    if (!request->secure && !IsLoopbackIPText(request->clientAddress.data))
        return WriteReason(out, 403,
                           "The Outlook connector holds your password, so it is handed out only over HTTPS.");
    // The cast gives null when the server has another kind of user database; that case, a session
    // without a user and an unknown user all end in the same 500.
    CUserDatabase* users = Server() ? dynamic_cast<CUserDatabase*>(Server()->userDB) : nullptr;
    std::unique_ptr<CUserRecord> user =
        users && session && session->HasUser() ? users->FindRecord(session->user.data, true) : nullptr;
    if (!user)
        return WriteReason(out, 500, "Your user record could not be read.");
    const std::string ini = RenderIni(*user);
    bool found = false;
    const std::string setup = WholeFile(setupProgram, &found);
    if (!found)
        return WriteReason(out, 500, "The connector's set-up program " + setupProgram + " could not be read.");

    // Declared before the archive so that it is destroyed after it: the file is removed on every
    // return below, once the archive object is gone.
    RemovedFile zipFile;
    CStr zipPath;
    std::error_code unknown;
    const std::string workingFolder = std::filesystem::current_path(unknown).string() + "/";
    // If the working folder is unknown, workingFolder is just "/", so no file is attempted there
    // and the descriptor stays -1.
    const int descriptor = unknown ? -1 : CreateTempFile(workingFolder.c_str(), &zipPath);
    if (descriptor < 0)
        return WriteReason(out, 500, kNotMade);
    // Only the reserved name is needed; the archive opens the file by its path.
    close(descriptor);
    zipFile.path.assign(zipPath.data, static_cast<size_t>(zipPath.length));
    CZipArchive zip;
    CStr setupData;
    setupData.Set(static_cast<int32_t>(setup.size()), setup.data());
    CStr iniData;
    iniData.Set(static_cast<int32_t>(ini.size()), ini.data());
    // Stops at the first step that fails, leaving the later entries out; the result is judged
    // after closing.
    const bool zipped = zip.Open(zipFile.path.c_str(), kZipCreate) >= 0 &&
                        zip.AddData(kSetupEntry, setupData, "EXE File", 0) >= 0 &&
                        zip.AddData(kIniEntry, iniData, "INI File", 0) >= 0;
    // Close stands first in the condition so that it runs even after a failed step. It must also
    // precede MakeSelfExtractor, which is given the finished zip by path.
    if (zip.Close() < 0 || !zipped)
        return WriteReason(out, 500, kNotMade);
    char* installer = nullptr;
    int32_t length = 0;
    if (zip.MakeSelfExtractor(zipFile.path.c_str(), &installer, &length, 1, 0, stub.c_str(), kExtractCommand) < 0 ||
        !installer)
        return WriteReason(out, 500, kNotMade);
    // The buffer is released with free, not delete, on leaving the function, after its bytes have
    // been appended to the answer.
    std::unique_ptr<char, decltype(&std::free)> owned(installer, &std::free);

    // no-store tells browsers and proxies to keep no copy, as the program contains the user's
    // password.
    static constexpr std::string_view kHeaders = "Content-Disposition: attachment; filename=OutlookConnector.exe\r\n"
                                                 "Cache-Control: no-store\r\n";
    WriteHTTPHeader(out->text, 200, nullptr, length, 0, "application/octet-stream", 0,
                    static_cast<int32_t>(kHeaders.size()), kHeaders.data(), 1, 0);
    out->text.AppendRaw(length, installer);

    // Reached only when a complete installer is in the answer, so refused and failed requests
    // leave the setting as it was.
    user->SetSettingInt(kDownloadedSetting, 1);
    users->SaveUser(user.get(), true, false);
    LogTo(Server() ? Server()->requestLog : nullptr, kLogMessage, kLogFull, "User %s downloaded Outlook connector",
          user->GetName());
    return 200;
}
