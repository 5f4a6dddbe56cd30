// dcxOpenGap: room in front of the data from an offset on.
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "dcx.h"

namespace {

// Moves [offset, fileSize) up by size, the last chunk first, so that every
// chunk is read before anything lands on it.
int32_t moveUp(KernelFile file, uint8_t* buffer, uint32_t offset, uint32_t fileSize, uint32_t size) {
    uint32_t remaining = fileSize - offset;
    uint64_t sourceEnd = fileSize;
    uint64_t targetEnd = static_cast<uint64_t>(fileSize) + size;
    while (remaining > 0) {
        uint32_t chunk = remaining < DCX_MOVE_CHUNK ? remaining : static_cast<uint32_t>(DCX_MOVE_CHUNK);
        sourceEnd -= chunk;
        targetEnd -= chunk;
        if (!seekTo(file, sourceEnd)) return FLT_ERR_SEEK;
        if (kernelRead(file, buffer, chunk) != static_cast<int32_t>(chunk)) return FLT_ERR_READ;
        if (!seekTo(file, targetEnd)) return FLT_ERR_SEEK;
        if (kernelWrite(file, buffer, chunk) != static_cast<int32_t>(chunk)) return FLT_ERR_WRITE;
        remaining -= chunk;
    }
    return FLT_SUCCESS;
}

int32_t fillZeros(KernelFile file, uint8_t* buffer, uint64_t start, uint64_t length) {
    if (!seekTo(file, start)) return FLT_ERR_SEEK;
    fillBytes(buffer, 0, DCX_MOVE_CHUNK);
    while (length > 0) {
        uint32_t chunk =
            length < DCX_MOVE_CHUNK ? static_cast<uint32_t>(length) : static_cast<uint32_t>(DCX_MOVE_CHUNK);
        if (kernelWrite(file, buffer, chunk) != static_cast<int32_t>(chunk)) return FLT_ERR_WRITE;
        length -= chunk;
    }
    return FLT_SUCCESS;
}

int32_t openGap(KernelFile file, uint8_t* buffer, uint32_t offset, uint32_t size) {
    uint32_t fileSize = kernelSeek(file, 0, KERNEL_SEEK_END);
    if (fileSize == KERNEL_SEEK_FAILED) return FLT_ERR_SEEK;
    if (offset >= fileSize) {
        // Nothing to move: zeros from the old end up to offset + size.
        return fillZeros(file, buffer, fileSize, static_cast<uint64_t>(size) + (offset - fileSize));
    }
    // One byte at the new last position gives the file its final length
    // before any data moves.
    if (!seekTo(file, static_cast<uint64_t>(fileSize) + size - 1)) return FLT_ERR_SEEK;
    const uint8_t zero = 0;
    if (kernelWrite(file, &zero, 1) != 1) return FLT_ERR_WRITE;
    int32_t result = moveUp(file, buffer, offset, fileSize, size);
    return result == FLT_SUCCESS ? fillZeros(file, buffer, offset, size) : result;
}

}  // namespace

int32_t dcxOpenGap(KernelFile file, uint32_t offset, uint32_t size) {
    if (size == 0) return FLT_SUCCESS;
    auto* buffer = static_cast<uint8_t*>(kernelAllocate(DCX_MOVE_CHUNK));
    if (buffer == nullptr) return FLT_ERR_NO_MEMORY;
    int32_t result = openGap(file, buffer, offset, size);
    kernelFree(buffer);
    return result;
}
