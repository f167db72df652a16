// Makes hostile HTML inert for showing in a browser: a single pass that
// reads the markup as a browser's tokenizer does (tags, attributes with
// their three quoting forms, comments, raw-text style elements) and writes
// a copy with marker words beginning "TWKSAFE" where a construct would run
// script, fetch a remote image or follow a link.
#pragma once

#include "foundation/text/binstr.h"

#include <string_view>

// What to neutralise (the flags of CHTMLText::MakeSafe).
enum : int {
    kSafeRemoteImages = 1,  // remote image sources get "TWKSAFEIMG" before them
    kSafeLinks = 2,         // link targets get "TWKSAFEHREF" before them
    kSafeEventHandlers = 4, // every "on..." attribute gets "TWKSAFEJS" before its name
    kSafeScripts = 8,       // script and other active elements are renamed "TWKSAFE<name>"
    // With kSafeRemoteImages: every image source but a part of the message
    // ("cid:") and an inline picture ("data:image/", not SVG) is held back
    // too, addresses of the server showing the message included.
    kSafeImagesButParts = 16,
};

// Writes html neutralised by flags to out (emptied first). With
// kSafeEventHandlers or kSafeScripts, script URLs in URL attributes
// (javascript:, vbscript:, data: other than images, however encoded) get
// "TWKSAFEJS" before them, style attributes and style elements whose CSS
// could run script or load a binding lose their CSS ("TWKSAFECSS"), and
// '<' and '>' inside comments are written as entities, so that no reading
// of a comment's end can bring markup to life. With kSafeScripts the
// renamed elements are script, style-less raw-text elements (textarea,
// title, xmp, noscript, noembed, noframes, plaintext), frames, objects,
// embeds, applets, base, meta, link, portal and the foreign svg and math
// trees. A tag cut off by the end of the text is closed. The number of
// changes made (0: out equals html).
int NeutraliseHTML(std::string_view html, int flags, CStr& out);
