// The spam alert mail: its subject, its notice and its body.
#include "spam/spam_alert.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/quoted_printable.h"
#include "foundation/files/file_data.h"
#include "message/email.h"
#include "message/html_markup.h"
#include "message/mime_transfer_encoding.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int64_t kAlertHourSeconds = 3600;

}  // namespace

// Sources are tried in a fixed order and the first that applies wins: a title rendered into the
// body, then the count, then the age, then a general text. Send passes the configured alert age
// here, not the age of a particular message.
std::string SpamAlertSubject(const std::string& body, const char* product, int32_t threshold, int64_t listed,
                             int64_t ageSeconds)
{
    CStr title;
    const CStr text(static_cast<int32_t>(body.size()), body.data());
    // A title element that is present but empty is passed over, so the mail still gets one of the
    // built subjects.
    if (GetHTMLTitle(text, 1, title) && title.data && *title.data)
        return title.data;
    CStr subject;
    // The test for -1 has to come first: without it the periodic pass would compare against -2,
    // and any count at all would choose the count wording. The hours below are whole ones, so an
    // age of 7300 seconds reads as 2 hours.
    if (threshold != -1 && listed >= threshold - 1)
        subject.Format("%s Alert: Your spam store contains more than %ld suspect emails.", product,
                       static_cast<long>(listed));
    else if (ageSeconds >= kAlertHourSeconds)
        subject.Format("%s Alert: Your spam store contains emails from more than %ld hours ago.", product,
                       static_cast<long>(ageSeconds / kAlertHourSeconds));
    else
        subject.Format("%s Alert: Your spam store contains emails requiring review.", product);
    // A null here would be undefined behaviour when turned into a std::string, hence the empty
    // fallback.
    return subject.data ? subject.data : "";
}

std::string SpamAlertNotice(const char* product, int32_t threshold, const std::string& link, const char* userName,
                            bool firstAlert)
{
    CStr notice;
    // The number printed is the threshold handed in, not the count of messages found.
    notice.Format("This is an automatic notification from the installation of %s.\r\n\r\nYour spam store contains "
                  "more than %ld new suspect emails.\r\nPlease click the link below to check these emails, and empty "
                  "the store.\r\n",
                  product, static_cast<long>(threshold));
    notice.AppendSz(link.c_str());
    notice.AppendSz("\r\n");
    if (firstAlert)
        notice.AppendFormat("Your login username is: %s\r\n", userName);
    else
        notice.AppendSz("Please use the login details you were sent previously, or, follow the link above and "
                        "request to be readvised of your login");
    return notice.data ? notice.data : "";
}

void SetSpamAlertBody(CEmail& alert, const std::string& body, const std::string& notice)
{
    // The marker may stand anywhere in the body, but the search ends at the first NUL byte.
    if (strcasestr(body.c_str(), "<HTML")) {
        CStr encoded;
        CQPCodec::Instance().Encode(static_cast<int32_t>(body.size()), body.data(), encoded);
        alert.contentType.Set("text/html; charset=\"iso-8859-1\"");
        // This must name the encoding applied to the text just above; with another kind set,
        // readers would show the escapes, such as =3D for an equals sign.
        alert.transferEncoding.SetKind(kTransferQuotedPrintable);
        alert.SetBodyText(encoded);
        for (const char* image : kSpamAlertImages) {
            const std::string path = std::string(kSpamAlertImageFolder) + image;
            std::unique_ptr<CStr> bytes(ReadFileData(path.c_str(), nullptr, nullptr));
            // An image that is missing or empty is left out and the alert goes on without it.
            if (!bytes || bytes->length <= 0)
                continue;
            CStr data;
            Base64Encode(std::string_view(bytes->data, static_cast<size_t>(bytes->length)), data, 1);
            alert.AddAttachment("image/gif", "base64", image, data, image, nullptr);
        }
        return;
    }
    const bool plain = !body.empty();
    // An empty body is the one case that uses the notice; type, charset and transfer encoding
    // below follow the same choice and must change together.
    CStr text(plain ? body.c_str() : notice.c_str());
    alert.contentType.Set(plain ? "text/plain; charset=\"iso-8859-1\"" : "text/plain; charset=us-ascii");
    alert.transferEncoding.SetKind(plain ? kTransfer8bit : kTransfer7bit);
    alert.SetBodyText(text);
}
