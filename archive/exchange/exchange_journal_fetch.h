// Taking a message out of the Exchange store's stream: the mail client's
// built-in welcome message is skipped, an Exchange journal report gives
// the journaled message it carries and the sender, message id and
// recipients of its envelope part, and any other message is copied whole.
// The stream is read in blocks of 8192 bytes; a marker split between two
// blocks is still found.
#pragma once

#include "archive/journal_report.h"

#include <functional>
#include <string>

class CStream;

// Reads up to size bytes into buffer: the count read, 0 at the end of the
// stream, negative when the read failed.
using ExchangeStreamReader = std::function<int(char* buffer, int size)>;

inline constexpr int kExchangeReadBlock = 8192;

// Reads from read into buffer until buffer holds marker: with output,
// everything before the marker is written to it and taken out of the
// buffer (while looking, all but the last marker-length bytes are written
// and taken out). The marker's position in the buffer, or npos at the end
// of the stream (or past limit bytes held without output).
size_t ReadStreamUntil(const std::string& marker, const ExchangeStreamReader& read, std::string& buffer,
                       CStream* output, size_t limit = 4 << 20);

// Writes the message of the stream to output as the rules above say:
// kArchiveOk; kArchiveSkipped for a skipped message, a journal report
// without its boundaries or
// headers' end, or a first block that cannot be read (*failure then
// "Couldn't read"). The envelope is emptied first; a report's envelope
// part is read as text by ParseJournalEnvelope.
int FetchExchangeMessage(const ExchangeStreamReader& read, CStream& output, JournalEnvelope* envelope,
                         std::string* failure);

// The plain text of a journal report's envelope part: "<BR>" as a line
// break, tags removed, &nbsp; &quot; &lt; &gt; replaced.
std::string JournalEnvelopeText(const std::string& html);
