#include "net/host_port.h"

#include <cstring>

namespace {

// A text held by a setting differs from text unless both are byte for byte
// equal and the setting was given a buffer before.
bool Differs(const CStr& held, const char* text)
{
    return !text || !held.data || std::strcmp(held.data, text) != 0;
}

// Copies text, making sure even an empty text leaves a buffer behind, so
// that setting it again is no change.
void Store(CStr& held, const char* text)
{
    held.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
    if (!held.data)
        held.AllocBuffer(0, 1);
}

}  // namespace

CHostPort::CHostPort(const char* hostText, int32_t portNumber, int sslFlag)
{
    Set(hostText, portNumber, sslFlag);
}

int CHostPort::Set(const char* hostText, int32_t portNumber, int sslFlag)
{
    int differed = 0;
    if (hostText) {
        if (Differs(host, hostText)) {
            Store(host, hostText);
            differed = 1;
        }
    } else if (host.length > 0) {
        host.Set(0, nullptr);
        differed = 1;
    }
    if (port != portNumber) {
        port = portNumber;
        differed = 1;
    }
    const uint8_t flag = static_cast<uint8_t>(sslFlag);
    if (ssl != flag) {
        ssl = flag;
        differed = 1;
    }
    if (differed)
        changed = 1;
    return differed;
}

int CHostPort::SetBindAddress(const char* text)
{
    if (Differs(bindAddress, text)) {
        Store(bindAddress, text);
        changed = 1;
    }
    return changed;
}

int CHostPort::SetVerifyPeer(int on)
{
    const uint8_t flag = on ? 1 : 0;
    if (verifyPeer != flag) {
        verifyPeer = flag;
        changed = 1;
    }
    return changed;
}

int CHostPort::SetFrom(const CHostPort& other)
{
    const int differed = Set(other.host.data, other.port, other.ssl);
    // A source that never had a bind address has an empty one.
    int sticky = SetBindAddress(other.bindAddress.data ? other.bindAddress.data : "");
    sticky |= SetVerifyPeer(other.verifyPeer);
    return sticky ? 1 : differed;
}
