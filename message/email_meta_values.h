// The named meta values an e-mail carries through the system (what the
// receiving session, the checks and the relay noted about it), saved in its
// message file, and the per-recipient routes kept in one of them.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CEmailMetaValues {
public:
    // One named meta value; value is absent for a value set to null.
    struct MetaValue {
        std::string name;
        std::optional<std::string> value;
    };

    // Sets (or appends) a named value, names compared without case; a null
    // value stores null. Nothing for a null or empty name.
    void Set(const char* name, const char* value);
    // The value, or null.
    const char* Get(const char* name) const;
    // Every value in the order first set.
    const std::vector<MetaValue>& Values() const { return values_; }

    // Splits the rcptroutes value into the route cache once.
    void LoadRecipientRoutes();
    // Appends "recipient:host:port" to the route cache.
    void AddRecipientRoute(const char* recipient, const char* host, int32_t port);
    // Joins the route cache into the rcptroutes value.
    void SaveRecipientRoutes();
    // The last route of recipient (ignoring case) with a host; port 25 when
    // the route names none. False when there is none.
    bool GetRecipientRoute(const char* recipient, CStr& host, int32_t* port);

private:
    // The index of the value of that name, or kMimeNotFound.
    int32_t IndexOf(const char* name) const;

    std::vector<MetaValue> values_;
    std::unique_ptr<std::vector<std::string>> routes_;
};
