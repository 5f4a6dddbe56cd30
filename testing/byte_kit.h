// Little-endian fields and DCX directories as the tests build and read them,
// so that a fixture's bytes are spelled one way across the suites.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

typedef std::vector<uint8_t> Bytes;

uint16_t le16At(const Bytes& bytes, size_t at);
uint32_t le32At(const Bytes& bytes, size_t at);
void putLe16(Bytes* bytes, size_t at, uint16_t value);
void putLe32(Bytes* bytes, size_t at, uint32_t value);
// The values one after another, four bytes each.
Bytes le32Bytes(std::initializer_list<uint32_t> values);

// The magic, the entries given and zeros up to `size` bytes. A size shorter
// than the list cuts it where the size ends, as a short file does.
Bytes dcxDirectoryBytes(const std::vector<uint32_t>& entries, size_t size);
// Entry i (from 0) of a DCX file's directory: where page i + 1 starts.
uint32_t dcxEntry(const Bytes& file, size_t i);
void setDcxEntry(Bytes* file, size_t i, uint32_t offset);
// Offsets of the pages a file lists, in page order: the DCX directory's
// entries, or the one page at 0 of a plain file of at least one byte.
std::vector<uint32_t> listedPages(const Bytes& file);
