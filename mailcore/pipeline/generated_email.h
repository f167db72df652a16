// Messages that processes generate (responses, alerts, notices): a new
// message made in memory and handed to the e-mail processor's queue.
#pragma once

#include <memory>

class CEmail;
class CEmailProcess;
class CEmailStore;
class CStoreEmail;

// A new empty message with a fresh unique id and a Message-ID in the
// process's primary domain. Null when it cannot be made.
std::unique_ptr<CStoreEmail> NewGeneratedEmail(const CEmailProcess& process);

// Places email into store and submits it through the processor the
// process is registered with, to its queue, without copy and without
// running the processes. 1 when queued; 0 when the process has no
// processor, the store refuses the message or the processor does not
// queue it (it is then left in store or deleted by the processor).
int SubmitGeneratedEmail(const CEmailProcess& process, CEmailStore* store, CEmail* email);
