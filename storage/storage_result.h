// Result codes of the block files, the B-tree index, the entry store, the
// single-instance file store and the document and e-mail stores. 0 is
// success and every failure is negative (the single-instance store's
// kBinExisting is a success too); callers compare with kStorageOk. The
// numbers are those the stores have always answered; each group names them
// for its own operations.
#pragma once

#include <cstdint>

enum : int32_t {
    kStorageOk = 0,
    kStorageFailed = -1,          // a file could not be opened, read or written; a self test failed
    kStorageNotFound = -1,        // no such column, no byte of a blob at an offset

    // Block files.
    kBlockCreateFailed = -7,      // a new block file could not be created
    kBlockPresizeFailed = -12,    // the pre-sizing seek or write failed

    // Entry store.
    kEntryNoFile = -1,            // no data file for the id
    kEntryUnreadable = -1,        // a key's entry could not be read
    kEntryBadId = -2,             // an id beyond the capacity, or a failed seek
    kEntryKeyAbsent = -2,         // the key is not in the index
    kEntryHeaderReplaced = -5,    // a damaged header was replaced by a new one
    kEntryDataFileFailed = -12,   // a data file could not be created
    kEntryIncomplete = -1,        // an entry's fields are cut short or carry a damaged length

    // B-tree index.
    kBihHeaderReplaced = -7,      // a damaged header was replaced by a new one

    // Write journal.
    kJournalFailed = -4,          // the journal or a file it names could not be written

    // Single-instance file store.
    kBinExisting = 1,             // AddFile: the content was stored already
    kBinNoInstance = -1,          // no instance in the ".meta" file, or a search without criteria
    kBinNoSource = -2,            // no source file given
    kBinNotCleared = -3,          // Clear was given a text and deleted nothing
    kBinFileFailed = -4,          // a file could not be copied, moved, zipped, written or deleted
    kBinMissing = -5,             // the source or ".meta" file is missing or unreadable
    kBinBadId = -6,               // an id that does not decode or does not verify
    kBinBadMeta = -7,             // a ".meta" file that is not well-formed

    // Document file store.
    kFileStoreFolderFailed = -1,  // the folder is missing and cannot be made
    kFileStoreNoDocument = -2,    // Move without a document or a target
    kFileStoreWriteFailed = -3,   // a file could not be written, or a move failed
    kFileStoreReopenFailed = -4,  // a moved file could not be opened again
    kFileStoreNotSetUp = -6,      // no folder or no prefix
    kFileStoreFull = -11,         // the store holds its maximum count

    // Document factory.
    kNotMessageFile = -5,         // too short, or not the e-mail type tag
    kDocumentUnreadable = -7,     // the document could not read its file
};
