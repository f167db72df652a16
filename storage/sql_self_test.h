// The "-testsqlite" self-test of the SQL layer.
#pragma once

// Creates the database file at path (replacing any file there) with the
// table "test", and runs the layer through it: table creation, a batch of
// prepared inserts, reads by index and name, the builder's literals, IWILD
// and MD5, a blob written and read back, LookupOrInsert and a rolled-back
// transaction. The file is removed again. kStorageOk when every check held, kStorageFailed otherwise.
int SQLSelfTest(const char* path);
