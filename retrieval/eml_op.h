// One operation of a mail job: the verb (the session state that performs
// it), where the job moves on success and on failure, when the manager is
// asked or told as the job leaves it, and its command arguments.
#pragma once

#include "foundation/system/job_op.h"
#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <string>

class CStream;

// How the manager hears of a job leaving an operation.
enum EmlOpNotify : int32_t {
    kEmlOpNotifyNone = 0,
    kEmlOpNotifyConfirm = 1,  // ConfirmStep: false moves by the confirm step
    kEmlOpNotifyDone = 2,     // OnStepDone
};

class CEmlOp : public COp {
public:
    int32_t stepOnSuccess = 1;  // operations forward (negative: back); 1 the next
    int32_t stepOnFailure = 1;  // kStepToLastOp: the job's last operation
    int32_t confirmStep = 1;    // taken instead when the manager declines to confirm
    int32_t notify = kEmlOpNotifyNone;
    int32_t subCommand = 0;     // the command after "UID ", or an APPEND's size
    int32_t value = 0;          // a mode passed through to the session
    std::unique_ptr<std::string> text1;  // command arguments; each may be null
    std::unique_ptr<std::string> text2;
    std::unique_ptr<std::string> text3;
    std::unique_ptr<CStream> stream;     // an APPEND's message content
    CStr resultText;                     // what the server returned (an APPEND's new UID)

    // Copies the texts (null ones stay null).
    CEmlOp(int32_t verb, int32_t stepOnSuccess, int32_t stepOnFailure, int32_t subCommand, int32_t value,
           const char* text1 = nullptr, const char* text2 = nullptr, const char* text3 = nullptr);
    ~CEmlOp() override;
};
