/*
 * Holds the process-wide admin server factory, null until set; setting swaps atomically and
 * returns the previous one.
 */
#include "service/app/admin_server.h"

#include <atomic>

namespace {
std::atomic<AdminServerFactory> installed{nullptr};
}

AdminServerFactory SetAdminServerFactory(AdminServerFactory factory)
{
    return installed.exchange(factory);
}

AdminServerFactory GetAdminServerFactory()
{
    return installed.load();
}
