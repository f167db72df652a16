/*
 * Splits a User-Agent header into pieces at brackets and semicolons and turns the pieces it
 * recognises into settings on a CClientInfo. Parse first resets the object, then hands the pieces
 * in header order to ClassifyPiece, which writes straight into the fields. A later piece
 * overwrites what an earlier one set: in "MSIE 7.0; Windows CE; IEMobile 7.11" the browser is
 * kBrowserMSIE at first and ends as kBrowserIEMobile.
 */
#include "net/client_info.h"
#include "foundation/text/ascii_case.h"

#include <cstring>
#include <string_view>

namespace {

bool StartsWith(std::string_view piece, std::string_view prefix)
{
    // substr cuts the count to what is there, so a piece shorter than prefix just compares
    // unequal.
    return piece.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view piece, std::string_view text)
{
    return piece.find(text) != std::string_view::npos;
}

// Phone makers and the UP browser write their names in any case
// ("SAMSUNG-SGH", "SonyEricssonK750i", "UP.Browser").
bool StartsWithPhoneMaker(std::string_view piece)
{
    // "lge-" needs its own entry, since the hyphen in "lg-" keeps that one from matching it.
    for (std::string_view maker : {"motorola", "sonyericsson", "samsung", "sie-", "lg-", "lge-"}) {
        if (AsciiStartsWithNoCase(piece, maker))
            return true;
    }
    return false;
}

// Applies the first rule that matches the start (or, for a few names, any
// part) of one piece of the header.
void ClassifyPiece(CClientInfo& info, std::string_view piece)
{
    if (StartsWith(piece, "Windows NT")) {
        info.os = CClientInfo::kOSWindowsNT;
    } else if (StartsWith(piece, "Linux")) {
        info.os = CClientInfo::kOSLinux;
    } else if (StartsWith(piece, "Windows CE")) {
        info.os = CClientInfo::kOSWindowsCE;
        info.mobile = 1;
    } else if (Contains(piece, "Mac OS X")) {
        // Searched for anywhere in the piece, because other words stand in front of it, as in "CPU
        // iPhone OS 4_0 like Mac OS X".
        info.os = CClientInfo::kOSMacOSX;
    } else if (StartsWith(piece, "SymbianOS")) {
        info.os = CClientInfo::kOSSymbian;
        info.mobile = 1;
    } else if (StartsWith(piece, "MSIE")) {
        info.browser = CClientInfo::kBrowserMSIE;
    } else if (StartsWith(piece, "IEMobile")) {
        info.browser = CClientInfo::kBrowserIEMobile;
        info.mobile = 1;
    } else if (Contains(piece, "Lightning/")) {
        info.browser = CClientInfo::kBrowserLightning;
    } else if (Contains(piece, "Thunderbird/")) {
        info.browser = CClientInfo::kBrowserThunderbird;
    } else if (StartsWith(piece, "Firefox")) {
        info.browser = CClientInfo::kBrowserFirefox;
    } else if (StartsWith(piece, "Mozilla")) {
        // Clears mobile alone: device and os keep what earlier pieces gave, and a phone piece
        // further on sets mobile again.
        info.mobile = 0;
    } else if (StartsWith(piece, "Safari")) {
        info.browser = CClientInfo::kBrowserSafari;
    } else if (StartsWith(piece, "AppleWebKit")) {
        info.browser = CClientInfo::kBrowserAppleWebKit;
    } else if (StartsWith(piece, "iPhone")) {
        info.mobile = 1;
        info.device = CClientInfo::kDeviceIPhone;
    } else if (StartsWith(piece, "Android")) {
        info.mobile = 1;
        info.device = CClientInfo::kDeviceAndroid;
    } else if (StartsWith(piece, "Vodafone") || StartsWith(piece, "Smartphone")) {
        info.mobile = 1;
    } else if (StartsWith(piece, "Nokia")) {
        info.mobile = 1;
        info.device = CClientInfo::kDeviceNokia;
    } else if (StartsWith(piece, "BlackBerry")) {
        info.mobile = 1;
        info.device = CClientInfo::kDeviceBlackBerry;
    } else if (StartsWithPhoneMaker(piece)) {
        info.mobile = 1;
        info.device = CClientInfo::kDeviceOtherPhone;
    } else if (AsciiStartsWithNoCase(piece, "up.b") || AsciiStartsWithNoCase(piece, "up/")) {
        info.mobile = 1;
        info.browser = CClientInfo::kBrowserUP;
        info.device = CClientInfo::kDeviceOtherPhone;
    }
}

}  // namespace

void CClientInfo::Parse(const char* value)
{
    // Set before value is looked at, so a null or empty header counts as parsed too.
    parsed = 1;
    browser = kBrowserUnknown;
    mobile = 0;
    device = kDeviceUnknown;
    os = kOSUnknown;
    userAgent.Set(0, "");
    if (!value || !*value)
        return;
    userAgent.AppendSz(value);

    std::string_view rest(value);
    while (!rest.empty()) {
        size_t cut = rest.find_first_of("();");
        std::string_view piece = rest.substr(0, cut);
        // The delimiter is dropped with the piece, so rest shrinks every round and the loop ends;
        // without a delimiter the piece is all that remained.
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        size_t start = piece.find_first_not_of(" \t");
        if (start != std::string_view::npos)
            ClassifyPiece(*this, piece.substr(start));
    }
}
