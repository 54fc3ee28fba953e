// CRC-32 by carry-less multiplication, for processors that have it: the
// buffer is folded 64 bytes at a time and reduced to 32 bits at the end.
// Gives exactly what the table-driven update gives.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether crc32_fold can run on this processor.
bool crc32_fold_available();

// size must be at least 64 and a multiple of 16.
uint32_t crc32_fold(uint32_t crc, const uint8_t* buffer, size_t size);
