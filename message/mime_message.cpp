// The sub-part entity.
#include "message/mime_message.h"

int CMimeMessage::IsEmail()
{
    return 0;
}
