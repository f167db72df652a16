/*
 * Cuts the connection's receive buffer down as SMTP commands use it up. A command's line stays at
 * the front until TakeLine removes it, while Consume drops a given number of bytes; both set
 * scanOffset back to 0, since the bytes it counted over have moved.
 */
#include "smtp/smtp_session_reader.h"

#include "smtp/smtp_auth_exchange.h"
#include "smtp/smtp_result.h"

#include <algorithm>

int32_t CSMTPSessionReader::LineEnd(const CStr& text)
{
    for (int32_t at = 0; at + 1 < text.length; ++at) {
        if (text.data[at] == '\r' && text.data[at + 1] == '\n')
            return at;
    }
    return kSmtpNotFound;
}

std::string_view CSMTPSessionReader::Received() const
{
    const CStr& receive = connection.receive;
    return {receive.data ? receive.data : "", static_cast<size_t>(receive.length)};
}

void CSMTPSessionReader::TakeLine()
{
    // Makes a repeated call harmless: with "NOOP\r\nQUIT\r\n" the first call takes six bytes and
    // the second leaves QUIT in place.
    if (!commandPending)
        return;
    commandPending = false;
    CStr& receive = connection.receive;
    const int32_t end = LineEnd(receive);
    if (end < 0)
        receive.Set(0, "");
    else
        receive.Mid(end + 2, receive.length - end - 2);
    connection.scanOffset = 0;
}

void CSMTPSessionReader::Consume(size_t bytes)
{
    CStr& receive = connection.receive;
    const auto taken = static_cast<int32_t>(std::min(bytes, static_cast<size_t>(receive.length)));
    receive.Mid(taken, receive.length - taken);
    commandPending = false;
    connection.scanOffset = 0;
}

void CSMTPSessionReader::Wipe()
{
    CSMTPAuthExchange::Wipe(connection.receive);
    connection.ResetReceive();
}

void CSMTPSessionReader::WipeLine(size_t length)
{
    CStr& receive = connection.receive;
    const auto end = static_cast<int32_t>(std::min(length + 2, static_cast<size_t>(receive.length)));
    // The bytes behind the line are put aside first, because Wipe empties the whole buffer.
    CStr rest;
    rest.Set(receive.length - end, receive.data + end);
    Wipe();
    receive.Set(rest.length, rest.data);
}

void CSMTPSessionReader::Wait(int32_t passes)
{
    // Zero passes leave skipCount as it is and just restart the state's clock.
    if (passes > 0)
        connection.rates.skipCount = passes;
    connection.machine->entryTime = connection.machine->clockSource();
}

void CSMTPSessionReader::MarkUnknown(std::string_view line)
{
    connection.unknownLine.Set(static_cast<int32_t>(line.size()), line.data());
}
