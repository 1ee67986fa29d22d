#include "Biz/CrcCrypto.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>

void CrcCrypto::update(const void* data, uint32_t length) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  // zlib takes a null buffer as a request for the initial value.
  if (data == nullptr || length == 0 || begin + length < begin) return;
  // zlib keeps the CRC complemented between calls; we keep the remainder.
  remainder_ = ~static_cast<uint32_t>(crc32(~remainder_, static_cast<const Bytef*>(data), length));
}

std::string CrcCrypto::finish() {
  char text[9];
  std::snprintf(text, sizeof(text), "%" PRIX32, static_cast<uint32_t>(~remainder_));
  return text;
}
