// The status XML of a multiplexer, listed by the administration commands.
#include "net/multiplexer.h"
#include "net/server_socket.h"
#include "core/xml/xml_writer.h"

#include <ctime>

namespace {

void WriteAttribute(CStr& out, const char* name, const char* value)
{
    XMLWriteAttribute(out, -1, name, -1, value);
}

void WriteNumber(CStr& out, const char* name, int64_t value)
{
    CStr text;
    text.AppendInt64(value);
    WriteAttribute(out, name, text.data);
}

// Seconds since a rate clock was reset; 0 when none have passed.
int64_t Since(time_t clock, time_t now)
{
    // A clock that stands at or after now gives 0, which the callers take as a sign not to divide.
    return now > clock ? now - clock : 0;
}

}  // namespace

void CMultiplexer::WriteConnectionAttributes(CMultiplexerConnection* connection, CStr& out)
{
    // Only a server's connections get a client attribute; one without an accepted socket, or whose
    // peer address is null, gets an empty one rather than none.
    if (!server)
        return;
    const CServerSocket* peer = connection->Accepted();
    WriteAttribute(out, "client", peer && peer->peerAddress.data ? peer->peerAddress.data : "");
}

void CMultiplexer::WriteStatusXML(int paused, int stopped, CStr& out, int withHeader)
{
    // Without the header, the ports and connect elements are written with no element enclosing
    // them.
    if (withHeader) {
        out.AppendSz("<multiplexer");
        WriteAttribute(out, "type", server ? "server" : "client");
        WriteAttribute(out, "name", name.data);
        WriteNumber(out, "mem", GetMemorySize() / 1024);
        out.AppendSz("><connections");
        WriteNumber(out, "sockets", targetCount);
        // Counts idle connections too, so it can exceed the number of connect elements below,
        // which stand for active ones only.
        WriteNumber(out, "created", connections.count);
        WriteNumber(out, "active", activeCount);
        out.AppendSz(">\r\n");
    }
    if (server)
        WritePortsXML(paused, stopped, out);
    // Read once, so that the ages and rates of all connections are measured against the same
    // moment.
    time_t now = time(nullptr);
    for (int32_t i = 0; i < connections.count; ++i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        if (!connection->IsActive())
            continue;
        out.AppendSz("<connect");
        WriteAttribute(out, "active", "true");
        WriteAttribute(out, "uid", connection->id.data);
        WriteConnectionAttributes(connection, out);
        // Both in bits per second, whatever the names say.
        int64_t received = connection->rates.receivedSinceReset * 8;
        int64_t seconds = Since(connection->rates.receiveRateClock, now);
        // With 0 seconds the plain total is written, which avoids a division by zero.
        WriteNumber(out, "recvkbps", seconds ? received / seconds : received);
        seconds = Since(connection->rates.sendRateClock, now);
        int64_t sent = connection->rates.sentSinceReset;
        // Divides before multiplying, unlike the receive rate, so fractions of a byte are dropped
        // first: 100 bytes in 3 seconds give 33 * 8 = 264 here, but 800 / 3 = 266 above.
        WriteNumber(out, "sendkbps", (seconds ? sent / seconds : sent) * 8);
        WriteNumber(out, "recv", connection->rates.totalReceived);
        WriteNumber(out, "send", connection->rates.totalSent);
        WriteNumber(out, "at", connection->startTime);
        WriteNumber(out, "time", now - connection->startTime);
        out.AppendChar('>');
        CStr description;
        connection->GetDescription(description);
        XMLAppendEscaped(out, description.length, description.data);
        out.AppendSz("</connect>\r\n");
    }
    if (withHeader)
        out.AppendSz("</connections>\r\n</multiplexer>\r\n");
}

int64_t CMultiplexer::GetMemorySize()
{
    int64_t total = 0;
    for (int32_t i = 0; i < connections.count; ++i)
        total += connections.GetAt(i)->GetMemorySize();
    return total;
}
