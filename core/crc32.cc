#include "crc32.h"

uint32_t crc32_update(uint32_t crc, const uint8_t* buffer, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = crc32_update(crc, buffer[i]);
  return crc;
}
