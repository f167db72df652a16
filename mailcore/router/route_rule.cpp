/*
 * Loads a route rule's routing actions, and then its match conditions, from one numbered subrecord
 * of a route's configuration.
 */
#include "mailcore/router/route_rule.h"

#include "core/config/config.h"

#include <string>

int CRouteRule::Configure(CConfig& config, CXMLElement* descriptor, const char* keyPrefix, int32_t record,
                          int32_t subrecord, CLog* log)
{
    auto key = [keyPrefix](const char* word) { return std::string(keyPrefix ? keyPrefix : "") + word; };
    auto text = [&](const char* word, CStr& out) {
        // Cleared before the read, so that a former value cannot stay when the read sets nothing.
        out.Set(0, nullptr);
        config.GetString(descriptor, key(word).c_str(), out, nullptr, record, subrecord);
    };
    auto number = [&](const char* word, int32_t* out) {
        *out = 0;
        config.GetInt(descriptor, key(word).c_str(), out, nullptr, record, subrecord);
    };
    text("destination", destination);
    extraction = kExtractNone;
    config.GetChoice(descriptor, key("extractrcpt").c_str(), &extraction, nullptr, record, subrecord);
    text("extractstart", extractStart);
    text("extractend", extractEnd);
    number("extractmultiple", &extractMaximum);
    force = 0;
    config.GetBool(descriptor, key("forceto").c_str(), &force, nullptr, record, subrecord);
    text("forceserver", forcedServer);
    number("forceport", &forcedPort);
    text("subjecttag", subjectTag);
    text("contenttag", contentTag);
    text("headertag", headerTag);
    // Trimmed first, so that the colon test sees the last real character: "X-Tag " becomes
    // "X-Tag:", and "X-Tag:" stays as it is.
    headerTag.Trim();
    if (headerTag.length > 0 && headerTag.LastChar() != ':')
        headerTag.AppendChar(':');
    text("headertagvalue", headerTagValue);
    // This result, not the reads above, tells CRoute::Load whether the rule exists.
    return CRule::Configure(config, descriptor, keyPrefix, record, subrecord, log);
}
