// Builds TNEF streams for tests: message-level MAPI properties (8-bit,
// UTF-16 and binary values, named properties by number) and attachments with
// a title and data, with the attribute checksums readers verify.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TnefBuilder {
public:
    static constexpr uint16_t kString8 = 0x001E;
    static constexpr uint16_t kUnicode = 0x001F;
    static constexpr uint16_t kBinary = 0x0102;

    // A property with one value; named properties carry their number in id
    // and go under a fixed property set.
    TnefBuilder& Property(uint16_t type, uint16_t id, const std::string& value, bool named = false)
    {
        properties_.push_back({type, id, value, named});
        return *this;
    }
    TnefBuilder& Text(uint16_t id, const std::string& text, bool named = false)
    {
        return Property(kString8, id, text + '\0', named);
    }
    // UTF-16LE of ASCII or Latin-1 text, with its terminating NUL.
    static std::string Utf16(const std::string& latin1)
    {
        std::string wide;
        for (unsigned char c : latin1) {
            wide.push_back(static_cast<char>(c));
            wide.push_back('\0');
        }
        wide.append(2, '\0');
        return wide;
    }
    TnefBuilder& Attachment(const std::string& title, const std::string& data)
    {
        attachments_.push_back({title, data});
        return *this;
    }

    std::string Build() const
    {
        std::string out;
        Put32(out, 0x223E9F78);
        Put16(out, 0x0001);
        Attribute(out, 1, 0x00089006, std::string("\x00\x00\x01\x00", 4));  // version
        if (!properties_.empty())
            Attribute(out, 1, 0x00069003, MapiBlock());
        for (const Attached& attachment : attachments_) {
            Attribute(out, 2, 0x00069002, std::string(14, '\0'));  // starts an attachment
            Attribute(out, 2, 0x00018010, attachment.title + '\0');
            Attribute(out, 2, 0x0006800F, attachment.data);
        }
        return out;
    }

private:
    struct Prop {
        uint16_t type;
        uint16_t id;
        std::string value;
        bool named;
    };
    struct Attached {
        std::string title;
        std::string data;
    };

    static void Put16(std::string& out, uint32_t value)
    {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    }
    static void Put32(std::string& out, uint32_t value)
    {
        Put16(out, value & 0xFFFF);
        Put16(out, value >> 16);
    }
    static void Attribute(std::string& out, uint8_t level, uint32_t attribute, const std::string& data)
    {
        out.push_back(static_cast<char>(level));
        Put32(out, attribute);
        Put32(out, static_cast<uint32_t>(data.size()));
        out += data;
        uint32_t sum = 0;
        for (unsigned char c : data)
            sum += c;
        Put16(out, sum & 0xFFFF);
    }
    std::string MapiBlock() const
    {
        std::string block;
        Put32(block, static_cast<uint32_t>(properties_.size()));
        for (const Prop& prop : properties_) {
            Put16(block, prop.type);
            if (prop.named) {
                Put16(block, 0x8000);
                block.append("\x02\x20\x06\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
                Put32(block, 0);  // named by number
                Put32(block, prop.id);
            } else {
                Put16(block, prop.id);
            }
            Put32(block, 1);  // one value
            Put32(block, static_cast<uint32_t>(prop.value.size()));
            block += prop.value;
            block.append((4 - prop.value.size() % 4) % 4, '\0');
        }
        return block;
    }

    std::vector<Prop> properties_;
    std::vector<Attached> attachments_;
};
