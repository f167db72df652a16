// Reads packs back: a scan that checks every record in order and says
// where the valid records end, and the payload of one record by offset.
#pragma once

#include "archivestore/pack_record.h"
#include "archivestore/store_result.h"

#include <cstdint>
#include <functional>
#include <string>

// Calls visit for every valid record of the pack file at path, with its
// payload decompressed when wantPayload. validEnd is where the last valid
// record ends; kStoreOk when the file ends there, kStoreCorrupt when bytes
// after it fail (a torn or damaged tail), kStoreIOError when unreadable.
int ScanPack(int packsFd, uint32_t number, bool wantPayload,
             const std::function<void(const PackRecordInfo&, const std::string&)>& visit, uint64_t& validEnd);

// Where a record's raw payload is to go: given its length, the place for
// that many bytes, or null when there is none (the read fails with
// kStoreIOError).
using PayloadPlace = std::function<char*(uint64_t length)>;

// The raw payload of the record at offset in pack number; kStoreCorrupt
// when it fails its check.
int ReadPackRecord(int packsFd, uint32_t number, uint64_t offset, PackRecordInfo& info, std::string& raw);
// The same, the payload decompressed straight into the room place gives,
// which the record's check has passed by then. Nothing is written there
// unless the answer is kStoreOk or kStoreCorrupt.
int ReadPackRecordInto(int packsFd, uint32_t number, uint64_t offset, PackRecordInfo& info,
                       const PayloadPlace& place);
