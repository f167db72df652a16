// A lookup pool whose answers a test scripts, with a clock the test sets and
// a gate that holds the workers until the test opens it.
#pragma once

#include "net/lookup_pool.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// The time every test pool reads; tests set it.
inline std::atomic<time_t> scriptedPoolNow{1000000};

inline time_t ScriptedPoolClock()
{
    return scriptedPoolNow.load();
}

class ScriptedPool : public CLookupPool {
public:
    // Gives the outcome for a name; the default answers with "answer N" for
    // the Nth time the name is asked, kind as given, and a time-to-live of 300.
    std::function<CLookupOutcome(int kind, const std::string& name, int asked)> script;

    ScriptedPool(int shards, time_t purgeAfter, int minimumTimeToLive = 0)
        : CLookupPool(shards, "ScriptedLookup", purgeAfter, minimumTimeToLive)
    {
        SetClock(ScriptedPoolClock);
    }
    ~ScriptedPool() override
    {
        Open();
        StopThreads();
    }

    CLookupOutcome Answer(CLookupThread&, int kind, const std::string& name) override
    {
        int asked;
        {
            std::unique_lock<std::mutex> hold(lock);
            ++waiting;
            gateChanged.wait(hold, [this] { return open; });
            --waiting;
            asked = ++asks[name];
        }
        if (script)
            return script(kind, name, asked);
        CLookupOutcome outcome;
        outcome.text = "answer " + std::to_string(asked);
        outcome.timeToLive = 300;
        return outcome;
    }

    // Holds every worker that comes to answer until Open.
    void Close()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        gateChanged.notify_all();
    }
    // Workers held at the gate now.
    int Waiting()
    {
        std::lock_guard<std::mutex> hold(lock);
        return waiting;
    }
    // How often the workers answered name.
    int AskCount(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = asks.find(name);
        return found == asks.end() ? 0 : found->second;
    }

private:
    std::mutex lock;
    std::condition_variable gateChanged;
    bool open = true;
    int waiting = 0;
    std::map<std::string, int> asks;
};
