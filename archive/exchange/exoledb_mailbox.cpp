/*
 * Holds the failure side of the store access. HResultText and ComErrorText turn a code into text
 * by testing it from the most specific pattern to the least. SetError stores such a text with its
 * code for ErrorText and ErrorCode, and Connect sorts out unusable addresses before it reports
 * that the store cannot be reached.
 */
#include "archive/exchange/exoledb_mailbox.h"

#include "message/email_address.h"
#include "archive/archive_result.h"

#include <cstdio>

namespace {

std::string Hex(const char* format, HResult value)
{
    // The longest result among the formats used here is "Error 0x" with eight digits, 16
    // characters, so 32 bytes leave room; snprintf would cut a longer one.
    char text[32];
    snprintf(text, sizeof text, format, value);
    return text;
}

// There are no system message texts here: a Win32 code is named by number.
std::string Win32Text(HResult hresult)
{
    return "Error " + std::to_string(hresult & 0xFFFF);
}

}  // namespace

std::string HResultText(HResult hresult)
{
    if (!HrFailed(hresult))
        return "Success";
    // This test comes before the Win32 one and wins when both fit: 0x80071234 has the bit 0x1000
    // and goes to ADSIErrorText, while 0x80070005 has neither bit and goes on to become "Error 5".
    if (hresult & 0x5000)
        return ADSIErrorText(hresult);
    // The mask drops the top three bits, the severity among them, and the low 16 bits that carry
    // the code, leaving the facility to compare with 7.
    if ((hresult & 0x1FFF0000) == 0x70000)
        return Win32Text(hresult);
    if (hresult == 0x80040111)
        return "Logon failure";
    return Hex("%X", hresult);
}

std::string ComErrorText(HResult hresult)
{
    std::string text = Hex("Error 0x%x", hresult);
    switch (hresult) {
    case 0x8007053D:
        return text + ":" + Win32Text(hresult) +
               ", often this means the Exchange store is not mounted, or the service not running - sometimes "
               "caused  by low diskspace on the Exchange installed drive";
    case 0x800A0E7A:
        return text + ": Provider cannot be found, check Exchange 2k or higher is installed on the local machine";
    case 0x8055002B:
        return text + ": Processing ORDER BY clause in the SQL statement";
    default:
        // The low 16 bits are named whatever the facility: 0x80004005 gives "Error
        // 0x80004005:Error 16389".
        return text + ":" + Win32Text(hresult);
    }
}

void CExOLEDBMailbox::SetError(const std::string& operation, HResult hresult)
{
    errorCode_ = hresult;
    // For example, "Open" with 0x80070005 is kept as "Open: Error 5 (0x80070005)".
    errorText_ = hresult == 0 ? operation : operation + ": " + HResultText(hresult) + Hex(" (0x%x)", hresult);
}

int CExOLEDBMailbox::Connect(const std::string& user, const std::string& password, const std::string& mailboxAddress,
                             std::string* errorText)
{
    errorText_.clear();
    errorCode_ = 0;
    CEmailAddress address(mailboxAddress.c_str(), nullptr);
    if (address.AtOffset() == 0 || address.GetLocalPart().empty() || !address.GetDomain() || !*address.GetDomain()) {
        // Only the caller's errorText gets this message; ErrorText stays empty and ErrorCode 0, as
        // cleared above.
        if (errorText)
            *errorText = "No mailbox specified";
        return kArchiveNoMailbox;
    }
    errorCode_ = kHrNotImplemented;
    errorText_ = std::string("Connection: ") + kExchangeStoreNotAvailable;
    if (errorText)
        *errorText = errorText_;
    return kArchiveStoreUnavailable;
}
