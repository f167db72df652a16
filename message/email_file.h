// The message file form of an e-mail: the file header and the raw message,
// then the envelope XML that saves what the system knows and changed about
// the message (unique id, SMTP envelope, edited fields, MIME state, meta
// values, type and direction); and loading both back. The stored format
// is fixed: files written by every earlier version load.
#pragma once

#include <cstdint>
#include <memory>

class CEmail;
class CStream;
class CXMLElement;

class CEmailFile {
public:
    // Works on email, which must outlive it.
    explicit CEmailFile(CEmail& email) : email_(email) {}

    // With the message's content write set: the file header, the raw
    // message (at most maxLength bytes of it, then the truncation note) from
    // offset 0. Else, with rewrite, seeks behind the raw message the
    // stream's file holds (0 when it holds no message file). Then the
    // envelope's opening elements. 1, or 0.
    int WriteData(CStream* stream, int32_t maxLength, int rewrite);
    // The envelope's middle elements. 1, or 0 without a stream.
    int WriteEnvelope(CStream* stream);
    // emailtype, emaildir and the closing tag. 1, or 0 without a stream.
    int WriteEnvelopeEnd(CStream* stream);
    // WriteData with rewrite, the message's envelope, then the stream cut
    // behind it. 1, or 0 without an open data source or when WriteData
    // fails.
    int WriteTo(CStream* stream, int32_t maxLength);
    // Rewrites the envelope after the raw message in the data source, then
    // releases the data source. kEmailOk, or kEmailNoData.
    int SaveToSource();
    // Applies a parsed envelope to the message.
    void ReadEnvelope(CXMLElement* root);
    // Attaches a message file's raw region (envelope not read). 1, or 0 when
    // the length field cannot be read or reaches past the end of the file.
    int AttachData(CStream** stream);
    // Loads from a stream standing at offset 16 of a message file, with the
    // message's own ReadEnvelope. 1, or 0 (nothing attached) when the file
    // is not whole.
    int Load(std::unique_ptr<CStream>& stream);

private:
    void WriteMimeStateElements(CStream* stream);

    CEmail& email_;
};
