// One Exchange mailbox account of the Exchange store access (the OLE DB
// provider of Exchange): on this platform there is no Exchange store, so
// Connect fails saying so. The failure texts of the store access are kept
// here: the last failure's text and code, HRESULT texts and COM failure
// texts.
#pragma once

#include "users/directory/adsi_result.h"

#include <string>

inline constexpr char kExchangeStoreNotAvailable[] = "Exchange store access is not available on this platform";
// The HRESULT of an operation this platform does not have.
inline constexpr HResult kHrNotImplemented = 0x80004001;

class CExOLEDBMailbox {
public:
    // Clears the last failure; a mailbox address without a local part or a
    // domain gives kArchiveNoMailbox with "No mailbox specified" in
    // errorText. Otherwise kArchiveStoreUnavailable: the store cannot be
    // reached here ("Connection" failed, saying
    // so). User and password are kept only after a connection.
    int Connect(const std::string& user, const std::string& password, const std::string& mailboxAddress,
                std::string* errorText);
    // Records a failure: the code becomes hresult; the text the operation
    // alone for 0, else "<operation>: <HResultText> (0x<hresult>)".
    void SetError(const std::string& operation, HResult hresult);

    const std::string& ErrorText() const { return errorText_; }
    HResult ErrorCode() const { return errorCode_; }

private:
    std::string user_;
    std::string password_;
    std::string errorText_;
    HResult errorCode_ = 0;
};

// The text of an HRESULT: "Success" for success codes, ADSIErrorText for
// codes with a bit of 0x5000, "Error <n>" for the Win32 facility,
// "Logon failure" for 0x80040111, else the value in hexadecimal.
std::string HResultText(HResult hresult);
// The text of a COM failure: "Error 0x<hresult>" and what it likely means.
std::string ComErrorText(HResult hresult);
