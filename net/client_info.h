// What a web client is, as far as its User-Agent header tells: operating
// system, browser, device kind and whether it is a mobile device. Pages
// and WebDAV use it to adapt their answers to the client.
#pragma once

#include "foundation/text/binstr.h"

class CClientInfo {
public:
    enum Browser {
        kBrowserUnknown = -1,
        kBrowserMSIE = 0,
        kBrowserFirefox = 1,
        kBrowserAppleWebKit = 2,
        kBrowserUP = 4,
        kBrowserSafari = 5,
        kBrowserIEMobile = 6,
        kBrowserLightning = 7,
        kBrowserThunderbird = 8,
    };
    enum Device {
        kDeviceUnknown = -1,
        kDeviceIPhone = 2,
        kDeviceBlackBerry = 3,
        kDeviceNokia = 4,
        kDeviceOtherPhone = 5,
        kDeviceAndroid = 7,
    };
    enum OS {
        kOSUnknown = -1,
        kOSWindowsNT = 0,
        kOSLinux = 1,
        kOSMacOSX = 2,
        kOSSymbian = 3,
        kOSWindowsCE = 4,
    };

    int parsed = 0;  // a header was looked at
    CStr userAgent;
    int browser = kBrowserUnknown;
    int mobile = 0;
    int device = kDeviceUnknown;
    int os = kOSUnknown;

    // Classifies the client from the header value; null or empty leaves
    // everything unknown.
    void Parse(const char* value);
};
