// A listening server's entry in the administration's list of servers.
#include "net/multiplexed_server.h"
#include "core/xml/xml_writer.h"

void CMultiplexedServer::WriteServerStatusXML(int paused, int stopped, CStr& out)
{
    out.AppendSz("<server");
    XMLWriteAttribute(out, -1, "name", -1, name.data ? name.data : "");
    out.AppendSz(">\r\n");
    WritePortsXML(paused, stopped, out);
    out.AppendSz("</server>\r\n");
}
