/*
 * Answers who holds a port by joining two readings of /proc: the socket tables, which give
 * address, port, state and inode, and the process folders, whose descriptor links lead from an
 * inode to a process id and its name. Load must come first, since it fills the tables and finds
 * out whether descriptor folders can be read. FindPortOwners then filters the entries and calls
 * KnowOwners at a match, which reads the processes at most once. The two readings happen at
 * different times, so a socket may have lost its owner in between.
 */
#include "net/network_tables.h"

#include "foundation/containers/xsz_list.h"
#include "foundation/text/ascii_case.h"
#include "net/host_lookup.h"
#include "net/ip_text.h"
#include "net/net_result.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

constexpr int kTcpListen = 0x0A;  // the kernel's TCP_LISTEN

// The address of a table's "HEX:PORT" field: the IPv4 form of the kernel's
// hexadecimal words (each printed in host order). IPv6 addresses other than
// "::" and IPv4-mapped ones cannot block an IPv4 listener: false.
bool ParseAddress(const char* hex, bool ipv6, uint32_t* address)
{
    const size_t words = ipv6 ? 4 : 1;
    if (std::strlen(hex) != words * 8)
        return false;
    uint32_t value[4];
    for (size_t i = 0; i < words; ++i) {
        char word[9];
        std::memcpy(word, hex + i * 8, 8);
        word[8] = 0;
        // The kernel prints each word as a host-order number, so storing the parsed value restores
        // the network-order bytes: on a little-endian machine "0100007F" becomes the bytes 7F 00
        // 00 01, which is 127.0.0.1.
        value[i] = static_cast<uint32_t>(std::strtoul(word, nullptr, 16));
    }
    if (!ipv6) {
        *address = value[0];
        return true;
    }
    in6_addr six;
    std::memcpy(&six, value, sizeof six);
    if (IN6_IS_ADDR_UNSPECIFIED(&six)) {
        *address = 0;
        return true;
    }
    if (IN6_IS_ADDR_V4MAPPED(&six)) {
        // The mapped address is the last four of the sixteen bytes, already in network order.
        std::memcpy(address, six.s6_addr + 12, 4);
        return true;
    }
    return false;
}

// The address a host text stands for: a dotted address, else the first IPv4
// address of the name, else INADDR_NONE (which no entry has).
uint32_t HostFilter(const char* host)
{
    uint32_t value = INADDR_NONE;
    if (ParseIPAddress(host, &value))
        return value;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (ResolveAddrInfo(host, &hints, &found, nullptr) == 0 && found)
        value = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    if (found)
        freeaddrinfo(found);
    return value;
}

bool IsNumber(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// The owner's name as reported: its first ".exe" (any case) cuts it.
std::string ReportedName(const std::string& name)
{
    const char* exe = strcasestr(name.c_str(), ".exe");
    return exe ? name.substr(0, exe - name.c_str()) : name;
}

}  // namespace

CNetworkTables::CNetworkTables(const char* procRoot) : root_(procRoot ? procRoot : "/proc")
{
    if (!root_.empty() && root_.back() == '/')
        root_.pop_back();
}

bool CNetworkTables::ReadTable(const char* name, bool ipv6, std::vector<Entry>& out) const
{
    FILE* file = std::fopen((root_ + "/net/" + name).c_str(), "r");
    if (!file)
        return false;
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, file)) {
        if (header) {
            header = false;
            continue;
        }
        char local[40];
        unsigned int port = 0;
        unsigned int state = 0;
        unsigned long long inode = 0;
        // Takes the local address, port, state and inode and skips the starred fields; a line that
        // does not yield all four is passed over. The width 39 leaves room for the terminator in
        // local, and an IPv6 address needs 32 digits.
        if (std::sscanf(line, " %*u: %39[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x %*x:%*x %*x:%*x %*x %*u %*u %llu",
                        local, &port, &state, &inode) != 4)
            continue;
        Entry entry{0, static_cast<int>(port), static_cast<int>(state), inode};
        if (ParseAddress(local, ipv6, &entry.address))
            out.push_back(entry);
    }
    std::fclose(file);
    return true;
}

bool CNetworkTables::ReadProcesses()
{
    DIR* processes = opendir(root_.c_str());
    if (!processes)
        return false;
    while (const dirent* process = readdir(processes)) {
        if (!IsNumber(process->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(process->d_name));
        const std::string folder = root_ + "/" + process->d_name;
        std::ifstream comm(folder + "/comm");
        std::string name;
        // The process may have ended since its folder was listed.
        if (!std::getline(comm, name))
            continue;
        processNames_[pid] = name;
        DIR* fds = opendir((folder + "/fd").c_str());
        if (!fds)
            continue;  // another user's process: its sockets stay without owner
        while (const dirent* fd = readdir(fds)) {
            char target[64];
            const ssize_t n =
                readlink((folder + "/fd/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = 0;
            unsigned long long inode = 0;
            // Links to files and pipes do not match. When several processes share a socket, as
            // after a fork, emplace keeps the first one listed.
            if (std::sscanf(target, "socket:[%llu]", &inode) == 1)
                socketOwners_.emplace(inode, pid);
        }
        closedir(fds);
    }
    closedir(processes);
    return true;
}

int CNetworkTables::Load()
{
    if (loaded_)
        return kNetFailed;
    // Set before the reads, so a Load that failed cannot be repeated on this object either.
    loaded_ = true;
    DIR* ownFds = opendir((root_ + "/self/fd").c_str());
    extended_ = ownFds != nullptr;
    if (ownFds)
        closedir(ownFds);
    if (!ReadTable("tcp", false, tcp_))
        return kNetNoTcpTable;
    ReadTable("tcp6", true, tcp_);  // absent when IPv6 is off
    if (!ReadTable("udp", false, udp_))
        return kNetNoUdpTable;
    ReadTable("udp6", true, udp_);
    return 0;
}

bool CNetworkTables::KnowOwners()
{
    if (extended_ && !processesRead_) {
        // Set before reading, so that a failure is not retried; extended_ then stays false.
        processesRead_ = true;
        extended_ = ReadProcesses();
    }
    return extended_;
}

int CNetworkTables::FindPortOwners(int udp, int port, CXSZList** owners, const char* host,
                                   const char* ownName)
{
    // Made before the search, so the caller gets a list even when no entry matches.
    if (!*owners)
        *owners = new CXSZList(4);
    const bool filtered = host && *host;
    const uint32_t filter = filtered ? HostFilter(host) : 0;
    for (const Entry& entry : udp ? udp_ : tcp_) {
        // UDP has no listening state, so each entry of the port counts; a TCP entry must be in
        // LISTEN, which leaves out established connections on the same local port.
        if (entry.port != port || (!udp && entry.state != kTcpListen))
            continue;
        if (filtered && entry.address != filter)
            continue;
        if (!KnowOwners()) {
            (*owners)->AddUnique("Unknown", strcmp);
            continue;
        }
        const auto owner = socketOwners_.find(entry.inode);
        char* heapName = GetProcessName(owner == socketOwners_.end() ? 0 : owner->second);
        const std::string name = ReportedName(heapName);
        std::free(heapName);
        if (ownName && *ownName && AsciiEndsWithNoCase(name, ownName))
            continue;
        (*owners)->AddUnique(name.c_str(), strcmp);
    }
    // Read after the loop because KnowOwners may have cleared it there. With no matching entry it
    // still holds what was known before the call.
    return extended_ ? kNetOk : kNetTablesOnly;
}

char* CNetworkTables::GetProcessName(pid_t processId)
{
    KnowOwners();
    const auto found = processNames_.find(processId);
    return strdup(found == processNames_.end() ? "???" : found->second.c_str());
}
