/* Records, callbacks and flag bits exchanged between the host and the filter.
 *
 * The byte offsets below are a binary interface between two separately built
 * libraries and bind on 32-bit targets, where every pointer is 4 bytes; there
 * each listed field's offset is checked at compile time at the end of this
 * file, in C and C++ alike, so a compiler that lays a record out otherwise
 * stops with an error instead of building a host that misreads it. On a
 * 64-bit build (the native development target) the same fields keep their
 * order and the gaps keep their byte sizes, but pointers are 8 bytes, so the
 * later offsets shift. Bytes the filter never reads or writes are named
 * reservedN; they belong to the host.
 *
 * The header is C89 and C++98 onwards, for GCC, Clang and MSVC: comments in
 * this form, constants as macros (an enumerator of C is an int, too narrow
 * for the unsigned values). */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* The calling convention of the 32-bit Windows API: arguments on the stack,
 * removed by the called function. MSVC (and Clang in its mode) tell the target
 * by _M_IX86, GCC and MinGW's Clang by __i386__. Other targets have one
 * convention only. */
#if defined(_M_IX86)
#define FLT_API __stdcall
#elif defined(_WIN32) && defined(__i386__)
#define FLT_API __attribute__((__stdcall__))
#else
#define FLT_API
#endif

/* A compile-time check of the layout, one for each record: a static assertion
 * where the language has one, otherwise an array whose size is negative when
 * the condition fails. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define FLT_LAYOUT_CHECK(name, condition) static_assert(condition, #name " layout")
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define FLT_LAYOUT_CHECK(name, condition) _Static_assert(condition, #name " layout")
#else
#define FLT_LAYOUT_CHECK(name, condition) typedef char flt_layout_check_##name[(condition) ? 1 : -1]
#endif

/* Kernel file handle: the value the kernel's open service returns. */
typedef int32_t KernelFile;
#define KERNEL_NO_FILE (-1)

/* PageOptions.flags */
#define PAGE_REPLACE 0x400u
#define PAGE_INSERT 0x800u
/* SaveRequest.flags */
#define SAVE_APPEND 0x4u
#define SAVE_24_TO_24 0x400u
/* RowCallback flags; 0x1 and 0x2 are always set and mean something to the host only. */
#define ROW_ALWAYS 0x3u
#define ROW_FIRST 0x4u
#define ROW_LAST 0x8u

/* BitmapHandle.viewPerspective and FileInfo.viewPerspective */
#define VIEW_TOP_DOWN 1u
#define VIEW_BOTTOM_UP 4u

#define FORMAT_PCX 1u
#define FILE_INFO_SIZE 1180u

/* Host palette entry: blue, green, red and a byte written as 0. */
typedef struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t zero;
} PaletteEntry;

typedef struct PageOptions {
    uint8_t reserved0[0x0C];
    uint32_t flags; /* PAGE_REPLACE, PAGE_INSERT */
    uint8_t reserved1[0x04];
    int32_t pageNumber; /* counted from 1 */
} PageOptions;

typedef struct BitmapHandle {
    uint8_t reserved0[0x0C];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    uint8_t reserved1[0x0C];
    int32_t colorCount;
    uint8_t reserved2[0x04];
    uint32_t viewPerspective; /* VIEW_TOP_DOWN; VIEW_BOTTOM_UP on a save source: bottom row first */
    uint32_t colorOrder;
    uint8_t reserved3[0x10];
    int32_t xResolution;
    int32_t yResolution;
} BitmapHandle;

typedef struct FileInfo {
    uint32_t structSize;
    uint32_t format;
    uint8_t reserved0[0x20];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t reserved1[0x04];
    uint32_t imageSize;
    uint16_t compression[20]; /* UTF-16, zero-terminated */
    uint32_t viewPerspective;
    uint32_t colorOrder;
    int32_t pageNumber;
    int32_t totalPages;
    int32_t xResolution;
    int32_t yResolution;
    uint8_t reserved2[FILE_INFO_SIZE - 0x7C];
} FileInfo;

/* The palette of a save's working bitmap: entry i at byte 8 + 4 * i. */
typedef struct SavePalette {
    uint8_t reserved0[8];
    PaletteEntry entries[256];
} SavePalette;

#ifdef __cplusplus
extern "C" {
#endif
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
#ifdef __cplusplus
}
#endif

typedef struct LoadRequest {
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
} LoadRequest;

typedef struct InfoRequest {
    uint8_t reserved0[0x04];
    KernelFile fileHandle;
    FileInfo* info;
    uint8_t reserved1[0x378];
    PageOptions* pageOptions;
} InfoRequest;

/* Byte-packed: the callback pointers and pageOptions stand at odd offsets. */
#pragma pack(push, 1)
typedef struct SaveRequest {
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
} SaveRequest;
#pragma pack(pop)

typedef struct DeleteRequest {
    const char* fileName;
    int32_t page; /* counted from 1; -1 is the last page */
} DeleteRequest;

FLT_LAYOUT_CHECK(PaletteEntry, sizeof(PaletteEntry) == 4);
FLT_LAYOUT_CHECK(SavePalette, offsetof(SavePalette, entries) == 8);
FLT_LAYOUT_CHECK(PageOptions, offsetof(PageOptions, flags) == 0x0C && offsetof(PageOptions, pageNumber) == 0x14);
FLT_LAYOUT_CHECK(BitmapHandle,
                 offsetof(BitmapHandle, width) == 0x0C && offsetof(BitmapHandle, height) == 0x10 &&
                     offsetof(BitmapHandle, bitsPerPixel) == 0x14 && offsetof(BitmapHandle, bytesPerLine) == 0x18 &&
                     offsetof(BitmapHandle, colorCount) == 0x28 && offsetof(BitmapHandle, viewPerspective) == 0x30 &&
                     offsetof(BitmapHandle, colorOrder) == 0x34 && offsetof(BitmapHandle, xResolution) == 0x48 &&
                     offsetof(BitmapHandle, yResolution) == 0x4C);
FLT_LAYOUT_CHECK(FileInfo, sizeof(FileInfo) == FILE_INFO_SIZE && offsetof(FileInfo, format) == 0x04 &&
                               offsetof(FileInfo, width) == 0x28 && offsetof(FileInfo, height) == 0x2C &&
                               offsetof(FileInfo, bitsPerPixel) == 0x30 && offsetof(FileInfo, imageSize) == 0x38 &&
                               offsetof(FileInfo, compression) == 0x3C && offsetof(FileInfo, viewPerspective) == 0x64 &&
                               offsetof(FileInfo, colorOrder) == 0x68 && offsetof(FileInfo, pageNumber) == 0x6C &&
                               offsetof(FileInfo, totalPages) == 0x70 && offsetof(FileInfo, xResolution) == 0x74 &&
                               offsetof(FileInfo, yResolution) == 0x78);
FLT_LAYOUT_CHECK(DeleteRequest, offsetof(DeleteRequest, page) == sizeof(void*));

/* The records that hold pointers, where pointers are 4 bytes. */
FLT_LAYOUT_CHECK(LoadRequest,
                 sizeof(void*) != 4 ||
                     (offsetof(LoadRequest, fileName) == 0x00 && offsetof(LoadRequest, bitmap) == 0x04 &&
                      offsetof(LoadRequest, rowCallback) == 0x0C && offsetof(LoadRequest, callbackParam) == 0x10 &&
                      offsetof(LoadRequest, readBufferSize) == 0x34 && offsetof(LoadRequest, userData) == 0x58 &&
                      offsetof(LoadRequest, pageOptions) == 0x824));
FLT_LAYOUT_CHECK(InfoRequest, sizeof(void*) != 4 ||
                                  (offsetof(InfoRequest, fileHandle) == 0x04 && offsetof(InfoRequest, info) == 0x08 &&
                                   offsetof(InfoRequest, pageOptions) == 0x384));
FLT_LAYOUT_CHECK(SaveRequest,
                 sizeof(void*) != 4 ||
                     (offsetof(SaveRequest, fileName) == 0x00 && offsetof(SaveRequest, bitmap) == 0x04 &&
                      offsetof(SaveRequest, bitsPerPixel) == 0x08 && offsetof(SaveRequest, flags) == 0x10 &&
                      offsetof(SaveRequest, saveParam1) == 0x14 && offsetof(SaveRequest, saveParam2) == 0x18 &&
                      offsetof(SaveRequest, fileInfoFn) == 0x799 && offsetof(SaveRequest, saveBeginFn) == 0x79D &&
                      offsetof(SaveRequest, saveEndFn) == 0x7A1 && offsetof(SaveRequest, saveGetRowFn) == 0x7A5 &&
                      offsetof(SaveRequest, pageOptions) == 0xA87));
