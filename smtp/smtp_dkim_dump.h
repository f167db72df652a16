// The copy of each message's data as the DKIM verifier is fed it, for
// looking into a verification: kept by a session made while the file
// logs/debugdkey.txt exists, one file per message beside it
// ("debugdkey_1.txt", ...), readable by the owner only.
#pragma once

#include <string_view>

class CDKIMDump {
public:
    static constexpr const char* kMarkerFile = "logs/debugdkey.txt";

    CDKIMDump() = default;
    ~CDKIMDump();
    CDKIMDump(const CDKIMDump&) = delete;
    CDKIMDump& operator=(const CDKIMDump&) = delete;

    // Whether a session made now keeps copies (the marker file exists).
    static bool Wanted();
    // Appends data to the message's copy, made at the first write.
    void Write(std::string_view data);
    // Ends the message's copy.
    void Close();

private:
    int handle = -1;
    bool failed = false;  // no copy for this message
};
