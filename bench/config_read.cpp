// Typed configuration reads by descriptor key (GetInt, GetString) on the
// packed descriptor beside the plain reference: a std::unordered_map from
// the same "section:key" texts to the values the reads give (string views,
// no allocation per probe). Half the keys are set in the settings, half fall
// back to the descriptor's default. Each iteration reads every key once.
// The keys are fixed keys (ConfigKey), as the sources write them.
// A second reference holds every key the descriptor declares (each
// section's parameters and the shared ones, as the table does), so that its
// look-ups search as many keys as the configuration's.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that the rounds of both sides alternate.
#include "bench/bench_descriptor.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/config/config_table.h"
#include "core/xml/xml_element.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr CConfigKey kIntKeys[] = {
    ConfigKey("service:port"),           ConfigKey("service:headertimeout"),
    ConfigKey("service:minbodyrate"),    ConfigKey("archiver:archivestoreport"),
    ConfigKey("attach:storeminsize"),    ConfigKey("attach:detachminsize"),
    ConfigKey("attach:detachmintotalsize"), ConfigKey("users:routesinexpire"),
    ConfigKey("users:userimportschedulecsvmins"), ConfigKey("blocker:multiplerecipients"),
    ConfigKey("blocker:checkmaxsize"),   ConfigKey("blocker:checkmaxupto"),
    ConfigKey("responder:defaultresponseperiod"), ConfigKey("router:processpriority"),
    ConfigKey("responder:processpriority"), ConfigKey("attach:loghistory"),
};

constexpr CConfigKey kStringKeys[] = {
    ConfigKey("router:routematching"),   ConfigKey("router:languagedestfr"),
    ConfigKey("router:languagedestde"),  ConfigKey("router:languagedestit"),
    ConfigKey("archiver:archivestorehost"), ConfigKey("archiver:dir"),
    ConfigKey("advert:host"),            ConfigKey("antivirus:markstring"),
};

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class Value>
using ReferenceMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

// Every "section:parameter" key of the descriptor below root.
std::vector<std::string> DeclaredKeys(CXMLElement* root)
{
    std::vector<const char*> shared;
    CXMLElement* types = root->FindChild("types", kXMLFirstChild, kXMLSubtree);
    CConfigTable::CollectParameterUids(types, shared);
    std::vector<std::string> keys;
    CXMLElement* config = root->FindChild("config", kXMLFirstChild, kXMLSubtree);
    for (CXMLElement* section = config ? config->FindChild("section") : nullptr; section;
         section = section->Next("section")) {
        const char* uid = section->GetAttribute("uid");
        if (!uid)
            continue;
        std::vector<const char*> parameters = shared;
        CConfigTable::CollectParameterUids(section, parameters);
        for (const char* parameter : parameters)
            keys.push_back(std::string(uid) + ":" + parameter);
    }
    return keys;
}

// The descriptor, settings for every other key, and the reference maps
// filled with what the reads give.
struct Fixture {
    CXMLDocument descriptor;
    CConfig config;
    ReferenceMap<int32_t> ints;
    ReferenceMap<std::string> strings;
    ReferenceMap<int32_t> allInts;  // ints and every other declared key
    std::string problem = "the descriptor cannot be read";  // empty once ready

    Fixture()
    {
        if (!LoadBenchDescriptor(descriptor))
            return;
        CXMLElement* root = descriptor.root;
        problem.clear();
        int i = 0;
        for (CConfigKey key : kIntKeys) {
            if (i++ % 2 == 0 && config.SetInt(root, key, 1000 + i) != 0)
                problem += std::string(key) + " not written; ";
        }
        i = 0;
        for (CConfigKey key : kStringKeys) {
            if (i++ % 2 == 0 && config.SetString(root, key, "value.example.org") != 0)
                problem += std::string(key) + " not written; ";
        }
        for (CConfigKey key : kIntKeys) {
            int32_t value = 0;
            if (config.GetInt(root, key, &value) == -2)
                problem += std::string(key) + " not read; ";
            ints.emplace(key, value);
        }
        for (CConfigKey key : kStringKeys) {
            CStr value;
            if (config.GetString(root, key, value) == -2)
                problem += std::string(key) + " not read; ";
            strings.emplace(key, value.data ? value.data : "");
        }
        allInts = ints;
        for (const std::string& key : DeclaredKeys(root))
            allInts.emplace(key, 0);
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_ConfigGetInt(benchmark::State& state)
{
    Fixture& fixture = Shared();
    if (!fixture.problem.empty()) {
        state.SkipWithError(fixture.problem.c_str());
        return;
    }
    for (auto _ : state) {
        for (CConfigKey key : kIntKeys) {
            int32_t value = 0;
            fixture.config.GetInt(fixture.descriptor.root, key, &value);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * std::size(kIntKeys));
}
BENCHMARK(BM_ConfigGetInt);

void BM_UnorderedMapInt(benchmark::State& state)
{
    Fixture& fixture = Shared();
    for (auto _ : state) {
        for (CConfigKey key : kIntKeys) {
            auto found = fixture.ints.find(std::string_view(key));
            int32_t value = found != fixture.ints.end() ? found->second : 0;
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * std::size(kIntKeys));
}
BENCHMARK(BM_UnorderedMapInt);

void BM_UnorderedMapIntAllKeys(benchmark::State& state)
{
    Fixture& fixture = Shared();
    for (auto _ : state) {
        for (CConfigKey key : kIntKeys) {
            auto found = fixture.allInts.find(std::string_view(key));
            int32_t value = found != fixture.allInts.end() ? found->second : 0;
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * std::size(kIntKeys));
}
BENCHMARK(BM_UnorderedMapIntAllKeys);

void BM_ConfigGetString(benchmark::State& state)
{
    Fixture& fixture = Shared();
    if (!fixture.problem.empty()) {
        state.SkipWithError(fixture.problem.c_str());
        return;
    }
    CStr value;
    for (auto _ : state) {
        for (CConfigKey key : kStringKeys) {
            fixture.config.GetString(fixture.descriptor.root, key, value);
            benchmark::DoNotOptimize(value.data);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * std::size(kStringKeys));
}
BENCHMARK(BM_ConfigGetString);

// The copy into a string held across reads, as GetString fills its CStr.
void BM_UnorderedMapString(benchmark::State& state)
{
    Fixture& fixture = Shared();
    std::string value;
    for (auto _ : state) {
        for (CConfigKey key : kStringKeys) {
            auto found = fixture.strings.find(std::string_view(key));
            if (found != fixture.strings.end())
                value.assign(found->second);
            else
                value.clear();
            benchmark::DoNotOptimize(value.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * std::size(kStringKeys));
}
BENCHMARK(BM_UnorderedMapString);

}  // namespace
