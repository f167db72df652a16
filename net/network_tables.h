// Which programs listen on a port: a snapshot of the machine's TCP and UDP
// tables (/proc/net/tcp, udp and their IPv6 twins) and of the processes that
// own each socket (the socket links under /proc/<pid>/fd), the names as
// `ss -ltnp` shows them. A listening server asks it before binding, so that
// it can name the program holding its port instead of retrying in vain.
//
// IPv6 entries count where they stand in the way of an IPv4 listener: the
// unspecified address "::" (dual-stack, like 0.0.0.0) and IPv4-mapped
// addresses (as the address they map).
//
// The process folders (thousands of links on a busy machine) are read only
// when an owner is asked for and an entry of the port was found. When they
// cannot be read at all, every owner is "Unknown".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class CXSZList;

class CNetworkTables {
public:
    // The tables of the system under procRoot (the real /proc by default).
    explicit CNetworkTables(const char* procRoot = "/proc");
    CNetworkTables(const CNetworkTables&) = delete;
    CNetworkTables& operator=(const CNetworkTables&) = delete;
    virtual ~CNetworkTables() = default;

    // Takes the snapshot of the tables, at most once per object. 0; -1 when
    // already loaded; -4 when the TCP table, -3 when the UDP table cannot be
    // read.
    int Load();

    // Appends to *owners (made when null) the names of the programs that
    // listen on port (TCP) or are bound to it (udp non-zero), each name once,
    // a trailing ".exe" cut off. With a host, only entries bound to its
    // address count (a name resolves to its first IPv4 address; one that
    // does not resolve matches nothing). A name ending with ownName (ignoring
    // case) is this program itself and is left out. The processes are
    // listed at the first entry found. 0, or -5 when only the tables could
    // be read (each owner is then "Unknown").
    int FindPortOwners(int udp, int port, CXSZList** owners, const char* host, const char* ownName);

    // The name of a process as a malloc'd text, the processes listed when
    // they were not yet; "???" when the process is not among them (it
    // ended before).
    char* GetProcessName(pid_t processId);

    bool IsLoaded() const { return loaded_; }
    // Whether the owners of the entries are known.
    bool IsExtended() const { return extended_; }

private:
    struct Entry {
        uint32_t address;  // IPv4 in network byte order; 0 for "::" as for 0.0.0.0
        int port;
        int state;
        uint64_t inode;
    };

    bool ReadTable(const char* name, bool ipv6, std::vector<Entry>& out) const;
    bool ReadProcesses();
    // Lists the processes once, when the owners can be known; whether they
    // are (extended_, cleared when the list cannot be read).
    bool KnowOwners();

    std::string root_;
    bool loaded_ = false;
    bool extended_ = false;
    bool processesRead_ = false;
    std::vector<Entry> tcp_;
    std::vector<Entry> udp_;
    std::unordered_map<uint64_t, pid_t> socketOwners_;
    std::map<pid_t, std::string> processNames_;
};
