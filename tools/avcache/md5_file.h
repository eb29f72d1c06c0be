// MD5 of a whole file through OpenSSL's EVP interface.
#pragma once

#include <cstdint>
#include <string>

namespace avcache {

// Reads the file in blocks. False with `error` set ("Permission denied", ...)
// when it cannot be opened or read; `bytes` receives the bytes read.
bool Md5OfFile(const std::string& path, uint8_t digest[16], uint64_t* bytes, std::string* error);

}  // namespace avcache
