// Records, callbacks and flag bits exchanged between the host and the filter.
//
// The byte offsets below are a binary interface between two separately built
// libraries and bind on 32-bit targets, where every pointer is 4 bytes; there
// each listed field's offset is checked by static_assert at the end of this
// file. On a 64-bit build (the native development target) the same fields keep
// their order and the gaps keep their byte sizes, but pointers are 8 bytes, so
// the later offsets shift. Bytes the filter never reads or writes are named
// reservedN; they belong to the host.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The calling convention of the 32-bit Windows API: arguments on the stack,
// removed by the called function. Other targets have one convention only.
#if defined(_WIN32) && defined(__i386__)
#define FLT_API __attribute__((stdcall))
#else
#define FLT_API
#endif

// Kernel file handle: the value the kernel's open service returns.
typedef int32_t KernelFile;
enum : int32_t { KERNEL_NO_FILE = -1 };

enum : uint32_t {
    // PageOptions.flags
    PAGE_REPLACE = 0x400,
    PAGE_INSERT = 0x800,
    // SaveRequest.flags
    SAVE_APPEND = 0x4,
    SAVE_24_TO_24 = 0x400,
    // RowCallback flags; 0x1 and 0x2 are always set and mean something to the host only.
    ROW_ALWAYS = 0x3,
    ROW_FIRST = 0x4,
    ROW_LAST = 0x8,
};

enum : uint32_t {
    // BitmapHandle.viewPerspective and FileInfo.viewPerspective
    VIEW_TOP_DOWN = 1,
    VIEW_BOTTOM_UP = 4,
};

enum : uint32_t {
    FORMAT_PCX = 1,
    FILE_INFO_SIZE = 1180,
};

// Host palette entry: blue, green, red and a byte written as 0.
struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t zero;
};

struct PageOptions {
    uint8_t reserved0[0x0C];
    uint32_t flags;  // PAGE_REPLACE, PAGE_INSERT
    uint8_t reserved1[0x04];
    int32_t pageNumber;  // counted from 1
};

struct BitmapHandle {
    uint8_t reserved0[0x0C];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    uint8_t reserved1[0x0C];
    int32_t colorCount;
    uint8_t reserved2[0x04];
    uint32_t viewPerspective;  // VIEW_TOP_DOWN; VIEW_BOTTOM_UP on a save source: bottom row first
    uint32_t colorOrder;
    uint8_t reserved3[0x10];
    int32_t xResolution;
    int32_t yResolution;
};

struct FileInfo {
    uint32_t structSize;
    uint32_t format;
    uint8_t reserved0[0x20];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t reserved1[0x04];
    uint32_t imageSize;
    uint16_t compression[20];  // UTF-16, zero-terminated
    uint32_t viewPerspective;
    uint32_t colorOrder;
    int32_t pageNumber;
    int32_t totalPages;
    int32_t xResolution;
    int32_t yResolution;
    uint8_t reserved2[FILE_INFO_SIZE - 0x7C];
};

// The palette of a save's working bitmap: entry i at byte 8 + 4 * i.
struct SavePalette {
    uint8_t reserved0[8];
    PaletteEntry entries[256];
};

extern "C" {
typedef int32_t(FLT_API* RowCallback)(uint32_t userData, BitmapHandle* bitmap, uint8_t* rowData, uint32_t flags,
                                      int32_t rowIndex, uint32_t rowCount, uint32_t callbackParam);
typedef int32_t(FLT_API* FileInfoFn)(const char* fileName, FileInfo* info, uint32_t infoSize, uint32_t zero1,
                                     uint32_t zero2);
typedef int32_t(FLT_API* SaveBeginFn)(BitmapHandle* bitmap, BitmapHandle** workingBitmap, int32_t bitsPerPixel,
                                      uint32_t* flags, uint8_t** rowBuffer, uint32_t one, uint32_t saveParam1,
                                      uint32_t saveParam2, SavePalette** palette);
typedef int32_t(FLT_API* SaveEndFn)(BitmapHandle* bitmap, BitmapHandle** workingBitmap, uint32_t* flags,
                                    uint8_t** rowBuffer, SavePalette** palette);
typedef int32_t(FLT_API* SaveGetRowFn)(BitmapHandle* bitmap, BitmapHandle* workingBitmap, uint8_t* rowBuffer,
                                       int32_t rowIndex, uint32_t rowCount, uint32_t flags, uint32_t saveParam1,
                                       uint32_t saveParam2, SavePalette* palette);
}

struct LoadRequest {
    const char* fileName;
    BitmapHandle* bitmap;
    uint8_t reserved0[0x04];
    RowCallback rowCallback;
    uint32_t callbackParam;
    uint8_t reserved1[0x20];
    uint32_t readBufferSize;
    uint8_t reserved2[0x20];
    uint32_t userData;
    uint8_t reserved3[0x7C8];
    PageOptions* pageOptions;
};

struct InfoRequest {
    uint8_t reserved0[0x04];
    KernelFile fileHandle;
    FileInfo* info;
    uint8_t reserved1[0x378];
    PageOptions* pageOptions;
};

// Byte-packed: the callback pointers and pageOptions stand at odd offsets.
#pragma pack(push, 1)
struct SaveRequest {
    const char* fileName;
    BitmapHandle* bitmap;
    int32_t bitsPerPixel;
    uint8_t reserved0[0x04];
    uint32_t flags;
    uint32_t saveParam1;
    uint32_t saveParam2;
    uint8_t reserved1[0x77D];
    FileInfoFn fileInfoFn;
    SaveBeginFn saveBeginFn;
    SaveEndFn saveEndFn;
    SaveGetRowFn saveGetRowFn;
    uint8_t reserved2[0x2DE];
    PageOptions* pageOptions;
};
#pragma pack(pop)

struct DeleteRequest {
    const char* fileName;
    int32_t page;  // counted from 1; -1 is the last page
};

static_assert(sizeof(PaletteEntry) == 4, "PaletteEntry is 4 bytes");
static_assert(offsetof(SavePalette, entries) == 8, "SavePalette entries at byte 8");
static_assert(offsetof(PageOptions, flags) == 0x0C && offsetof(PageOptions, pageNumber) == 0x14, "PageOptions layout");
static_assert(offsetof(BitmapHandle, width) == 0x0C && offsetof(BitmapHandle, height) == 0x10 &&
                  offsetof(BitmapHandle, bitsPerPixel) == 0x14 && offsetof(BitmapHandle, bytesPerLine) == 0x18 &&
                  offsetof(BitmapHandle, colorCount) == 0x28 && offsetof(BitmapHandle, viewPerspective) == 0x30 &&
                  offsetof(BitmapHandle, colorOrder) == 0x34 && offsetof(BitmapHandle, xResolution) == 0x48 &&
                  offsetof(BitmapHandle, yResolution) == 0x4C,
              "BitmapHandle layout");
static_assert(sizeof(FileInfo) == FILE_INFO_SIZE, "FileInfo is FILE_INFO_SIZE bytes");
static_assert(offsetof(FileInfo, format) == 0x04 && offsetof(FileInfo, width) == 0x28 &&
                  offsetof(FileInfo, height) == 0x2C && offsetof(FileInfo, bitsPerPixel) == 0x30 &&
                  offsetof(FileInfo, imageSize) == 0x38 && offsetof(FileInfo, compression) == 0x3C &&
                  offsetof(FileInfo, viewPerspective) == 0x64 && offsetof(FileInfo, colorOrder) == 0x68 &&
                  offsetof(FileInfo, pageNumber) == 0x6C && offsetof(FileInfo, totalPages) == 0x70 &&
                  offsetof(FileInfo, xResolution) == 0x74 && offsetof(FileInfo, yResolution) == 0x78,
              "FileInfo layout");
static_assert(offsetof(DeleteRequest, page) == sizeof(void*), "DeleteRequest layout");

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(LoadRequest, fileName) == 0x00 && offsetof(LoadRequest, bitmap) == 0x04 &&
                  offsetof(LoadRequest, rowCallback) == 0x0C && offsetof(LoadRequest, callbackParam) == 0x10 &&
                  offsetof(LoadRequest, readBufferSize) == 0x34 && offsetof(LoadRequest, userData) == 0x58 &&
                  offsetof(LoadRequest, pageOptions) == 0x824,
              "LoadRequest layout");
static_assert(offsetof(InfoRequest, fileHandle) == 0x04 && offsetof(InfoRequest, info) == 0x08 &&
                  offsetof(InfoRequest, pageOptions) == 0x384,
              "InfoRequest layout");
static_assert(offsetof(SaveRequest, fileName) == 0x00 && offsetof(SaveRequest, bitmap) == 0x04 &&
                  offsetof(SaveRequest, bitsPerPixel) == 0x08 && offsetof(SaveRequest, flags) == 0x10 &&
                  offsetof(SaveRequest, saveParam1) == 0x14 && offsetof(SaveRequest, saveParam2) == 0x18 &&
                  offsetof(SaveRequest, fileInfoFn) == 0x799 && offsetof(SaveRequest, saveBeginFn) == 0x79D &&
                  offsetof(SaveRequest, saveEndFn) == 0x7A1 && offsetof(SaveRequest, saveGetRowFn) == 0x7A5 &&
                  offsetof(SaveRequest, pageOptions) == 0xA87,
              "SaveRequest layout");
static_assert(offsetof(DeleteRequest, page) == 0x04, "DeleteRequest layout");
#endif
