// The attachment re-index tool of the command line: the Attachments process
// set up outside the server posts the index record of every stored
// attachment to the archive store's "xml" index again.
#pragma once

#include <cstdint>

class CApp;

struct AttachReindexOutcome {
    int32_t records = -1;   // records written; -1: no configuration or store
    int32_t waiting = 0;    // record files the store has not taken
};

// Sets up the statistics and loads the configuration; when that succeeded,
// configures an Attachments process from it (its store opened on
// attach:storepath), writes every live instance's record into
// "temp/attachxml/" and sends them to the archive store, waiting at most
// waitSeconds for it to take them. When the store's ports did not answer
// at configuration nothing is sent. Files the store did not take stay in
// that folder.
AttachReindexOutcome ReindexAttachmentsTool(CApp& app, int32_t waitSeconds);
