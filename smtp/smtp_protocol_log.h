// The protocol logs of the SMTP server ("SMTPIn") and the relay
// ("SMTPOut"): made when their smtplogging switch is turned on, with start
// and end lines and type names, 5000 KB before rotation, 50 history files,
// flushed at 16 KB or every 10 seconds, at level General, with the
// peer's control bytes escaped.
#pragma once

#include "core/logs/log.h"

#include <memory>

// Makes the log named name when on and none exists yet (an existing one is
// kept with what it buffered); deletes it when off.
void KeepProtocolLog(std::unique_ptr<CLog>& log, bool on, const char* name);
