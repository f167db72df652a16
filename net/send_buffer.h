// What a connection sends: a text and the offset of its next byte, with an
// optional source that refills the text once it is sent, for output too
// large to hold at once.
#pragma once

#include "foundation/text/binstr.h"
#include "net/wake_event.h"

#include <cstdint>
#include <memory>
#include <string_view>


// A stretch of an open file: the bytes a source sends next, straight from
// the file.
struct SendFileStretch {
    int fd = -1;          // not owned: the source keeps it open
    int64_t offset = 0;   // where the stretch begins in the file
    int64_t length = 0;   // bytes in it, at least 1
};

class CSendSource {
public:
    virtual ~CSendSource() = default;
    // Appends more data to buffer; 0 when the source is exhausted.
    virtual int Fill(CStr& buffer) = 0;
    // Whether data can be produced now.
    virtual int IsReady() = 0;
    // Header lines (each ending in CR LF) for a source that writes a whole
    // HTTP answer, status line included, to put after that status line;
    // a source that writes body bytes only ignores them.
    virtual void AddHeaderLines(std::string_view) {}
    // Whether the source's next bytes are a stretch of an open file, which
    // a connection without TLS may then send from the file itself instead
    // of asking Fill for them; stretch tells which. A source that says so
    // goes on giving the rest of the same stretch until FileSent took all
    // of it. The base has none.
    virtual bool NextFileStretch(SendFileStretch& stretch) { return false; }
    // count bytes (at least 1) from the start of the stretch
    // NextFileStretch gave went out. A file that ends before its stretch
    // does ends the source, as a Fill that gives nothing does.
    virtual void FileSent(int64_t count) {}
    // The wake event that NotifyReady signals: the multiplexer hands over
    // its loop's before it asks IsReady again, so no readiness is missed.
    void SetWake(std::shared_ptr<CWakeEvent> event);

protected:
    // A source that turns ready on another thread calls this afterwards,
    // so that the loop waiting for it wakes at once.
    void NotifyReady();

private:
    CWakeSlot wake;
};

class CSendBuffer {
public:
    static constexpr int32_t kInitialCapacity = 16384;  // what ShrinkSend keeps at least

    CStr text;                      // allocated when first written
    int32_t offset = 0;             // the next byte to send
    std::unique_ptr<CSendSource> source;
    int closeAfterSend = 0;         // close the connection once everything is sent
    // An HTTP/1.0 answer that told its client "Connection: keep-alive": the
    // connection waits for another request instead of closing.
    int keepAlive = 0;

    CSendBuffer() = default;
    CSendBuffer(const CSendBuffer&) = delete;
    CSendBuffer& operator=(const CSendBuffer&) = delete;

    int32_t Unsent() const { return text.length - offset; }
    // Replaces the source, taking ownership of the new one.
    void SetSource(CSendSource* newSource);
    // Deletes the source, empties the text and clears the close and
    // keep-alive flags.
    void Empty();
};
