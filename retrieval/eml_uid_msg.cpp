/*
 * Folds any spelling of INBOX into the empty folder name, so its messages share one key form.
 */
#include "retrieval/eml_uid_msg.h"

#include <strings.h>

CEmlUIDMsg::CEmlUIDMsg(const std::string& folderName, const std::string& messageNumber, const std::string& messageUID)
    : folder(strcasecmp(folderName.c_str(), "INBOX") == 0 ? std::string() : folderName), number(messageNumber),
      uid(messageUID)
{
}

CEmlUIDMsg::~CEmlUIDMsg() = default;
