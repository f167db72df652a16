// Header parsing of a 71 KB message (a 4 KB header block of relay lines,
// signatures and addresses; a text part and a base64 attachment): the MIME
// entity beside GMime 3 parsing the same bytes.
//
// The entity reads the header block lazily and never the body; GMime builds
// the whole message. GMime is therefore also given the header block alone
// (with its blank line), which is the closest it comes to header parsing.
// Every run reads Subject, Message-ID, the Content-Type with its boundary and
// the Content-Transfer-Encoding.
#include "foundation/files/mem_stream.h"
#include "message/mime_message.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <random>
#include <string>

namespace {

// Exact size of the built text, 72,704 bytes: Message() cuts the attachment so that the closing
// boundary ends right here.
constexpr size_t kMessageSize = 71 * 1024;

// Appends whole lines of 76 characters plus CRLF until at least bytes are there, so the result is
// a multiple of 78 and usually too long: asking for 44 gives 78. Callers cut it to size. Each call
// advances rng, so adding or reordering calls changes all random text after it.
std::string Base64Lines(size_t bytes, std::mt19937& rng)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    while (text.size() < bytes) {
        for (int i = 0; i < 76; ++i)
            text += kAlphabet[rng() % 64];
        text += "\r\n";
    }
    return text;
}

const std::string& Message()
{
    // Built on the first call and kept for the life of the process, so the benchmarks share one
    // text. The fixed seed makes it the same bytes in every run.
    static const std::string message = [] {
        std::mt19937 rng(71);
        std::string text;
        // Each hop is one field folded over three lines by leading tabs. The minute's last digit
        // wraps, so hops 10 and 11 repeat 20:00 and 20:01.
        for (int hop = 0; hop < 12; ++hop)
            text += "Received: from relay" + std::to_string(hop) + ".example.net (relay" + std::to_string(hop) +
                    ".example.net [192.0.2." + std::to_string(10 + hop) +
                    "])\r\n\tby mx.example.org (Postfix) with ESMTPS id 4F" + std::to_string(1000 + hop) +
                    "ABC\r\n\tfor <archive@example.org>; Mon, 14 Dec 2026 20:0" + std::to_string(hop % 10) +
                    ":00 +0000 (UTC)\r\n";
        text += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=sel1;\r\n"
                "\th=from:to:cc:subject:date:message-id:mime-version:content-type;\r\n"
                "\tbh=";
        // The cut drops the line's CRLF too, so that the semicolon follows the value directly.
        text += Base64Lines(44, rng).substr(0, 44);
        text += ";\r\n\tb=";
        for (int line = 0; line < 5; ++line) {
            // The first line continues "b="; the other four need the tab to count as folded parts
            // of the same field.
            if (line)
                text += '\t';
            text += Base64Lines(76, rng);
        }
        // The empty line after the boundary parameter is the first in the text, and HeaderBlock()
        // relies on that: no field above may bring in another.
        text += "From: \"Sales Department\" <sales@example.net>\r\n"
                "To: archive@example.org, \"Jane Q. Public\" <jane@example.org>,\r\n"
                " \"John Smith\" <john.smith@example.org>, team@example.org\r\n"
                "Cc: \"=?utf-8?q?J=C3=B6rg_M=C3=BCller?=\" <joerg@example.org>\r\n"
                "Subject: =?utf-8?b?UXVhcnRlcmx5IHJlcG9ydCDigJMgUTQgMjAyNg==?=\r\n"
                "Date: Mon, 14 Dec 2026 20:10:00 +0000\r\n"
                "Message-ID: <20261214201000.4F1000ABC@mail.example.net>\r\n"
                "MIME-Version: 1.0\r\n"
                "X-Mailer: Example Mailer 5.2\r\n"
                "X-Spam-Status: No, score=-1.2 required=5.0 tests=BAYES_00,DKIM_SIGNED,\r\n"
                "\tDKIM_VALID,SPF_PASS autolearn=ham version=3.4.6\r\n"
                "Content-Type: multipart/mixed;\r\n\tboundary=\"----=_NextPart_000_0012_01DB4E21.5A3C2F10\"\r\n"
                "\r\n"
                "This is a multi-part message in MIME format.\r\n\r\n"
                "------=_NextPart_000_0012_01DB4E21.5A3C2F10\r\n"
                "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        for (int line = 0; line < 40; ++line)
            text += "Please find the quarterly figures attached; the summary follows in the report.\r\n";
        text += "\r\n------=_NextPart_000_0012_01DB4E21.5A3C2F10\r\n"
                "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n";
        const std::string closing = "\r\n------=_NextPart_000_0012_01DB4E21.5A3C2F10--\r\n";
        // Needs text and closing together to stay below kMessageSize, as the unsigned subtraction
        // would wrap otherwise. The fill overshoots by up to 77 bytes, which the resize removes,
        // possibly in mid-line.
        text += Base64Lines(kMessageSize - text.size() - closing.size(), rng);
        text.resize(kMessageSize - closing.size());
        text += closing;
        return text;
    }();
    return message;
}

const std::string& HeaderBlock()
{
    // The 4 keeps the CRLF that ends the last field and the empty line after it.
    static const std::string block = Message().substr(0, Message().find("\r\n\r\n") + 4);
    return block;
}

void BM_MimeEntityHeader(benchmark::State& state)
{
    CMemStream stream;
    stream.buffer.Set(static_cast<int32_t>(Message().size()), Message().data());
    for (auto _ : state) {
        stream.Seek(0);  // the next parse reads its window afresh
        // A new entity for each iteration, so that no header found in the last one is reused.
        CMimeMessage entity;
        entity.SetSource(&stream, 0, stream.GetSize());
        // The number is the length of the name with its colon: 8 here, 11 for "Message-ID:".
        benchmark::DoNotOptimize(entity.GetHeaderValue(8, "Subject:"));
        benchmark::DoNotOptimize(entity.GetHeaderValue(11, "Message-ID:"));
        benchmark::DoNotOptimize(entity.contentType.Get());
        benchmark::DoNotOptimize(entity.contentType.GetBoundary());
        // Only the two parts carry this field, not the top header block, so this times a lookup of
        // an absent header.
        benchmark::DoNotOptimize(entity.transferEncoding.Get());
    }
    // Counts the whole message although only its headers are read; compare times per iteration,
    // not byte rates, with the header-block run.
    state.SetBytesProcessed(state.iterations() * Message().size());
}
BENCHMARK(BM_MimeEntityHeader);

void ParseWithGMime(benchmark::State& state, const std::string& bytes)
{
    // Has to come before any other GMime call; repeated calls are harmless, and both benchmarks
    // come through here.
    g_mime_init();
    GByteArray* array = g_byte_array_sized_new(static_cast<guint>(bytes.size()));
    g_byte_array_append(array, reinterpret_cast<const guint8*>(bytes.data()), static_cast<guint>(bytes.size()));
    for (auto _ : state) {
        GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array);
        // The array outlives each stream: the next iteration parses it again, and it is released
        // after the loop.
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        // Lets the parts refer to ranges of the stream instead of loading their content into
        // memory.
        g_mime_parser_set_persist_stream(parser, TRUE);
        GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
        GMimeObject* object = GMIME_OBJECT(message);
        // Borrowed from the message, so it is not released below.
        GMimeObject* body = g_mime_message_get_mime_part(message);
        benchmark::DoNotOptimize(g_mime_object_get_header(object, "Subject"));
        benchmark::DoNotOptimize(g_mime_object_get_header(object, "Message-ID"));
        benchmark::DoNotOptimize(g_mime_object_get_header(object, "Content-Type"));
        // The boundary is a parameter of the top-level part's content type, hence the question to
        // body, which may be null.
        benchmark::DoNotOptimize(body ? g_mime_object_get_content_type_parameter(body, "boundary") : nullptr);
        benchmark::DoNotOptimize(g_mime_object_get_header(object, "Content-Transfer-Encoding"));
        g_object_unref(message);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    g_byte_array_unref(array);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_GMimeWholeMessage(benchmark::State& state)
{
    ParseWithGMime(state, Message());
}
BENCHMARK(BM_GMimeWholeMessage);

void BM_GMimeHeaderBlockOnly(benchmark::State& state)
{
    ParseWithGMime(state, HeaderBlock());
}
BENCHMARK(BM_GMimeHeaderBlockOnly);

}  // namespace
