// Forwarding of messages the relay kept (its Sent and Error stores) to an
// address the administrator gives: each named message goes, as a copy
// under a new name, into the Queue store with "Fwd: " before its subject
// and the address as its only recipient; the stored message stays.
#pragma once

#include <cstdint>
#include <string_view>

class CEmailProcessOwner;
class CEmailStore;
class CStr;

// Results of ForwardStoredEmails.
enum : int32_t {
    kRelayForwardOk = 0,
    kRelayForwardBadAddress = -1,  // an address given that is no valid address
};

// names: message names separated by line feeds (CR and blanks around them
// ignored). The target is address when it is longer than 5 characters
// (1 to 5: nothing is forwarded), else, without an address, the first
// administrator address of processor (none: nothing). The envelope sender
// becomes that administrator address when there is one. A target that is
// not a valid address (or holds a line break or TAB) forwards nothing. forwarded counts the copies queued.
int32_t ForwardStoredEmails(CEmailStore& store, std::string_view names, std::string_view address,
                            CEmailProcessOwner* processor, int32_t* forwarded);
