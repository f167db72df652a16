// The text a webmail compose form starts with.
#include "web/webmail_reply_text.h"

#include <algorithm>
#include <string_view>

WebMailComposeText ComposeStartText(const WebMailUserSettings& settings, const WebMailQuotedOriginal* original)
{
    WebMailComposeText compose;
    if (!original || !settings.includeOriginal) {
        compose.text = "\r\n\r\n";
        if (!settings.signature.empty())
            compose.text += settings.signature + "\r\n";
        return compose;
    }
    std::string& text = compose.text;
    // An empty signature is found in every text, so it takes this branch and adds one CR LF.
    if (original->text.find(settings.signature) != std::string::npos)
        text = "\r\n";
    else
        text = "\r\n\r\n" + settings.signature;
    text += "\r\n\r\n\r\n";
    text += kOriginalMessageMarker;
    text += "\r\nFrom: " + original->from + "\r\nTo: " + original->to + "\r\nSent: " + original->date +
            "\r\nSubject: " + original->subject + "\r\n";
    int32_t lines = 0;
    std::string_view rest = original->text;
    while (!rest.empty()) {
        // Without a further line feed, end is npos and substr takes all that is left. A line feed
        // at the very end of the text adds no empty quoted line.
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        text += settings.replyChar;
        text.append(line);
        text += "\r\n";
        // The cap limits only the height, never the quoted text. 3 lines give 13, raised to 25
        // rows; 40 lines give 50; 50 or more give 60.
        lines = std::min(lines + 1, 50);
    }
    compose.rows = std::max(lines + 10, 25);
    return compose;
}
