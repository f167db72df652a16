// A scoped transaction on a connection: begun on construction, rolled back
// on destruction unless committed.
#pragma once

class CSQLDatabase;

class CSQLTransaction {
public:
    // Begins a transaction of type (as CSQLDatabase::Begin); active when that
    // succeeded.
    CSQLTransaction(CSQLDatabase* database, int type);
    CSQLTransaction(const CSQLTransaction&) = delete;
    CSQLTransaction& operator=(const CSQLTransaction&) = delete;
    // Rolls back when still active.
    ~CSQLTransaction();

    // Commits and becomes inactive; a failed commit is rolled back and the
    // database forgotten. The commit's code.
    int Commit();
    // Begins again: active on success, the database forgotten on failure.
    int Restart();
    // Rolls back (a second time when the first failed) and becomes inactive.
    int Rollback();
    bool IsActive() const { return active; }

private:
    int type;
    CSQLDatabase* database;  // not owned
    bool active = false;
};
