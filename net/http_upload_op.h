// One operation of an HTTP job: a file that a multipart upload sends.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/system/job_op.h"

class CHTTPUploadOp : public COp {
public:
    CStr path;  // the file to send; empty skips the operation

    CHTTPUploadOp() = default;
    explicit CHTTPUploadOp(const char* file) : path(file ? file : "") {}
};
