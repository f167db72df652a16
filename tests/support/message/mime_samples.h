// Small message texts for the MIME structure tests: a part from its header
// lines and body, and a multipart from its parts.
#pragma once

#include <string>
#include <vector>

inline std::string MimeSamplePart(const std::string& headers, const std::string& body)
{
    return headers + "\r\n\r\n" + body + "\r\n";
}

inline std::string MimeSampleMultipart(const std::string& type, const std::string& boundary,
                                       const std::vector<std::string>& parts)
{
    std::string text = "Content-Type: multipart/" + type + "; boundary=\"" + boundary + "\"\r\n\r\n";
    for (const std::string& part : parts)
        text += "--" + boundary + "\r\n" + part;
    return text + "--" + boundary + "--\r\n";
}
