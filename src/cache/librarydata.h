// The content of the updater's verdict libraries ("BE01.data", the hot
// library, and "BD01.data", the change library): a 128-byte little-endian
// header, then white records (16-byte digests) and black records (54 bytes:
// digest, category, two levels, 32-byte ANSI name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cache/uqavcacheimpl.h"
#include "platform/status.h"

namespace UQ {

constexpr uint32_t kLibraryHeaderSize = 128;
constexpr uint32_t kLibraryWhiteRecordSize = 16;
constexpr uint32_t kLibraryBlackRecordSize = 54;

// Parses decoded content into `records`, white records first. Content that
// breaks a header rule (magic "dhva", header size 128, content length at
// least 129 and equal to the content's size, a body inside the content whose
// length is not 0 and equals the record counts times their sizes, record
// sizes 16 and 54 where the counts are not 0, the body's CRC-32) yields no
// records and kCorruption, its step naming the broken rule; kOutOfMemory
// yields no records either. Within a valid body an all-zero white digest
// ends the white records and the first black record with a category other
// than 2 or 3, a level out of its range or an empty name ends the black ones.
// A black record's level is its first level for category 3, its second for
// category 2; its name is cut to 31 bytes and terminated. Never throws.
Status ParseLibraryRecords(const std::string& content, std::vector<LibraryRecord>* records);
// The same over the `size` bytes at `content`.
Status ParseLibraryRecords(const char* content, size_t size, std::vector<LibraryRecord>* records);

// Loads the data file at `path` when it exists: `version` receives the low 32
// bits of its container version (0 when it does not load), `records` its
// parsed records (none when the content is not valid). Ok when the file is
// missing (the one open of it finds none, or a folder stands at its name)
// or its content is valid; otherwise why it was refused: the
// container's failure as UQDataFile::Load reports it, kCorruption naming the
// broken content rule, or kOutOfMemory. Never throws.
Status LoadLibraryFile(const std::u16string& path, uint32_t* version, std::vector<LibraryRecord>* records);

}  // namespace UQ
