// The interface of a store that can add its pending writes to another
// store's write journal, so that both commit in one atomic step (the B-tree
// of a named-entry index commits with its entry store).
#pragma once

class CWriteJournal;

class CJournalStager {
public:
    virtual ~CJournalStager() = default;
    // Stages every pending write into journal and counts it written; the
    // caller commits the journal.
    virtual void StageWrites(CWriteJournal& journal) = 0;
};
