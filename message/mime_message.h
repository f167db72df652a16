// The concrete MIME entity of every sub-part of a message; the e-mail class
// derives from it for the top level.
#pragma once

#include "message/mime_part.h"

class CMimeMessage : public CMimePart {
public:
    // 0 here; the e-mail class answers 1.
    virtual int IsEmail();
};
