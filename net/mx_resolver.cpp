/*
 * Sends one MX query through a resolver state made for the call, parses the answer section into
 * hosts and sorts them by preference. Names in the answer may be compressed, with pointers to
 * earlier parts of the message, so they are expanded against the whole message. A failure while
 * parsing turns the lookup into -4, and hosts may then hold the records read before it.
 */
#include "net/mx_resolver.h"

#include <algorithm>
#include <arpa/nameser.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

namespace {

// The MX records of one answer; false when it cannot be parsed.
bool ParseMXAnswer(const unsigned char* answer, int length, std::vector<CMXHost>& hosts)
{
    ns_msg message;
    if (ns_initparse(answer, length, &message) != 0)
        return false;
    int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0)
            return false;
        // An answer can also carry other types, such as a CNAME that led to the records; an MX
        // needs two bytes of preference and at least one of name.
        if (ns_rr_type(record) != ns_t_mx || ns_rr_rdlen(record) < 3)
            continue;
        const unsigned char* data = ns_rr_rdata(record);
        char name[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 2, name, sizeof name) < 0)
            return false;
        CMXHost host;
        host.preference = ns_get16(data);
        host.name = name;
        hosts.push_back(host);
    }
    return true;
}

}  // namespace

int LookupMXHosts(const char* domain, std::vector<CMXHost>& hosts, const sockaddr_in* server)
{
    hosts.clear();
    if (!domain || !*domain || strlen(domain) >= NS_MAXDNAME)
        return -5;
    struct __res_state state;
    memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0)
        return -4;
    if (server) {
        state.nsaddr_list[0] = *server;
        state.nscount = 1;
        state.retrans = 1;
        state.retry = 2;
    }
    unsigned char answer[NS_MAXMSG];
    int length = res_nquery(&state, domain, ns_c_in, ns_t_mx, answer, sizeof answer);
    // Read before res_nclose ends the state it lives in.
    int failure = state.res_h_errno;
    res_nclose(&state);
    if (length < 0)
        return failure == HOST_NOT_FOUND || failure == NO_DATA ? -5 : -4;
    if (!ParseMXAnswer(answer, length, hosts))
        return -4;
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const CMXHost& a, const CMXHost& b) { return a.preference < b.preference; });
    return hosts.empty() ? -5 : 0;
}
