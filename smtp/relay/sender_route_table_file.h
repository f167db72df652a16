// The sender-route file behind the relay's sender routes: read again only
// when its modification time moved past the last load, its table dropped
// when the file or its name goes. The file holds AUTH passwords; while
// other users may read it each load says so in a Critical line.
#pragma once

#include "smtp/relay/sender_route_table.h"

#include <cstdint>
#include <memory>
#include <string>

class CLog;

class CSenderRouteFile {
public:
    // Brings the table in step with the file at path (null or empty: no
    // file): a file modified after the last load is read whole, and its
    // routes (the lines CSenderRoute::Parse accepts; lines end at CR or LF)
    // replace the table, an empty file drops it; an unchanged file keeps
    // the table; no file, or no name, drops it (a file that comes back is
    // read again whatever its time). A file that others can read
    // is reported to log (Warning, Critical) whenever it is looked at.
    void Load(const char* path, CLog* log);
    // The routes, or null while there are none.
    const CSenderRouteTable* Table() const { return table_.get(); }
    // The route for a sender address; null without a table.
    const CSenderRoute* Find(const char* address) const;
    // Modification time (nanoseconds) of the file last read; 0 when none.
    int64_t LoadedTime() const { return loadedTime_; }

private:
    void Drop();

    std::unique_ptr<CSenderRouteTable> table_;
    int64_t loadedTime_ = 0;
};
