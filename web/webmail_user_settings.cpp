// The webmail settings of a user.
#include "web/webmail_user_settings.h"

#include "users/user_record.h"

#include <algorithm>
#include <strings.h>

WebMailUserSettings WebMailUserSettings::Read(const CUserRecord& user)
{
    WebMailUserSettings settings;
    // An empty value counts as not set, so the default stays. It also guarantees that the pointers
    // read below are neither null nor empty.
    auto isSet = [&](const char* name) {
        const char* value = user.GetSetting(name);
        return value && *value;
    };
    if (isSet("emlviewhtml"))
        settings.htmlView = strcasecmp(user.GetSetting("emlviewhtml"), "HTML") == 0;
    if (isSet("emlviewlinewidth")) {
        // Clamped as 64 bits before the cast, so a huge number becomes 100000 instead of wrapping.
        // A result of 0 leaves snippetWidth at 100.
        settings.lineWidth = static_cast<int32_t>(std::clamp<int64_t>(user.GetSettingInt("emlviewlinewidth"), 0, 100000));
        if (settings.lineWidth > 0)
            settings.snippetWidth = settings.lineWidth;
    }
    settings.snippets = user.GetSettingBool("emlviewsnippet");
    if (isSet("emlrplychar")) {
        const char* text = user.GetSetting("emlrplychar");
        // Only the whole word "none" means a blank: "nobody" gives 'n'.
        settings.replyChar = strcasecmp(text, "none") == 0 ? ' ' : text[0];
    }
    if (isSet("emlrplyinclude"))
        settings.includeOriginal = user.GetSettingBool("emlrplyinclude");
    if (isSet("emlsignature"))
        settings.signature = user.GetSetting("emlsignature");
    settings.autoAddBook = user.GetSettingBool("emlautoaddbook");
    return settings;
}
