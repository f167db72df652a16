// glibc iconv as the reference converter of the charset tests and benchmarks.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>

// One iconv descriptor; Convert gives the whole flushed output of one input,
// or nothing when iconv refuses any byte of it.
class CIconvText {
public:
    CIconvText(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    CIconvText(const CIconvText&) = delete;
    CIconvText& operator=(const CIconvText&) = delete;
    ~CIconvText()
    {
        if (Valid())
            iconv_close(cd_);
    }

    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> Convert(const std::string& input)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out(input.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char* w = out.data();
        size_t room = out.size();
        while (inLeft) {
            if (iconv(cd_, &in, &inLeft, &w, &room) != static_cast<size_t>(-1))
                break;
            if (errno != E2BIG)
                return std::nullopt;
            const size_t used = w - out.data();
            out.resize(out.size() * 2);
            w = out.data() + used;
            room = out.size() - used;
        }
        if (iconv(cd_, nullptr, nullptr, &w, &room) == static_cast<size_t>(-1))
            return std::nullopt;
        out.resize(w - out.data());
        return out;
    }

    // The single UCS-2 value bytes decode to, or -1.
    long DecodeOne(const std::string& bytes)
    {
        const std::optional<std::string> out = Convert(bytes);
        if (!out || out->size() != 2)
            return -1;
        return static_cast<unsigned char>((*out)[0]) | static_cast<unsigned char>((*out)[1]) << 8;
    }

private:
    iconv_t cd_;
};
