/* A host's view of the filter's interface, as a vendor compiles it: the tests
 * compile this file as C89, C99 and C11 and as C++98, C++11 and C++17, with
 * GCC for MinGW and with Clang under MSVC's layout and calling conventions. It
 * holds the offsets of the records as hosts rely on them, written out here
 * apart from the headers, and the calling convention of every export,
 * callback and kernel service: each assignment below compiles only where the
 * declared function or pointer type uses the 32-bit Windows API's convention.
 * PLANT_CDECL and PLANT_OFFSET plant a fault that must stop the compiler. */
#include "filter/filter.h"
#include "interface/kernel.h"

/* The convention spelt as a host spells it, independently of FLT_API. */
#if defined(PLANT_CDECL)
#define HOST_STDCALL
#elif defined(_M_IX86)
#define HOST_STDCALL __stdcall
#else
#define HOST_STDCALL __attribute__((__stdcall__))
#endif

#define HOST_OFFSET(record, field, offset) \
    FLT_LAYOUT_CHECK(host_##record##_##field, offsetof(record, field) == (offset))
#define HOST_SIZE(record, size) FLT_LAYOUT_CHECK(host_##record##_size, sizeof(record) == (size))

HOST_SIZE(PaletteEntry, 4);
HOST_OFFSET(PaletteEntry, blue, 0);
HOST_OFFSET(PaletteEntry, green, 1);
HOST_OFFSET(PaletteEntry, red, 2);
HOST_OFFSET(SavePalette, entries, 8);
HOST_OFFSET(PageOptions, flags, 0x0C);
HOST_OFFSET(PageOptions, pageNumber, 0x14);
HOST_OFFSET(BitmapHandle, width, 0x0C);
HOST_OFFSET(BitmapHandle, height, 0x10);
HOST_OFFSET(BitmapHandle, bitsPerPixel, 0x14);
HOST_OFFSET(BitmapHandle, bytesPerLine, 0x18);
HOST_OFFSET(BitmapHandle, colorCount, 0x28);
HOST_OFFSET(BitmapHandle, viewPerspective, 0x30);
HOST_OFFSET(BitmapHandle, colorOrder, 0x34);
HOST_OFFSET(BitmapHandle, xResolution, 0x48);
HOST_OFFSET(BitmapHandle, yResolution, 0x4C);
HOST_SIZE(FileInfo, 1180);
HOST_OFFSET(FileInfo, structSize, 0x00);
HOST_OFFSET(FileInfo, format, 0x04);
HOST_OFFSET(FileInfo, width, 0x28);
HOST_OFFSET(FileInfo, height, 0x2C);
HOST_OFFSET(FileInfo, bitsPerPixel, 0x30);
HOST_OFFSET(FileInfo, imageSize, 0x38);
HOST_OFFSET(FileInfo, compression, 0x3C);
HOST_OFFSET(FileInfo, viewPerspective, 0x64);
HOST_OFFSET(FileInfo, colorOrder, 0x68);
HOST_OFFSET(FileInfo, pageNumber, 0x6C);
HOST_OFFSET(FileInfo, totalPages, 0x70);
HOST_OFFSET(FileInfo, xResolution, 0x74);
HOST_OFFSET(FileInfo, yResolution, 0x78);
HOST_OFFSET(LoadRequest, fileName, 0x00);
HOST_OFFSET(LoadRequest, bitmap, 0x04);
HOST_OFFSET(LoadRequest, rowCallback, 0x0C);
HOST_OFFSET(LoadRequest, callbackParam, 0x10);
HOST_OFFSET(LoadRequest, readBufferSize, 0x34);
HOST_OFFSET(LoadRequest, userData, 0x58);
HOST_OFFSET(LoadRequest, pageOptions, 0x824);
HOST_OFFSET(InfoRequest, fileHandle, 0x04);
HOST_OFFSET(InfoRequest, info, 0x08);
HOST_OFFSET(InfoRequest, pageOptions, 0x384);
HOST_OFFSET(SaveRequest, fileName, 0x00);
HOST_OFFSET(SaveRequest, bitmap, 0x04);
HOST_OFFSET(SaveRequest, bitsPerPixel, 0x08);
HOST_OFFSET(SaveRequest, flags, 0x10);
HOST_OFFSET(SaveRequest, saveParam1, 0x14);
HOST_OFFSET(SaveRequest, saveParam2, 0x18);
HOST_OFFSET(SaveRequest, fileInfoFn, 0x799);
HOST_OFFSET(SaveRequest, saveBeginFn, 0x79D);
HOST_OFFSET(SaveRequest, saveEndFn, 0x7A1);
HOST_OFFSET(SaveRequest, saveGetRowFn, 0x7A5);
HOST_OFFSET(SaveRequest, pageOptions, 0xA87);
HOST_OFFSET(DeleteRequest, fileName, 0x00);
HOST_OFFSET(DeleteRequest, page, 0x04);
#ifdef PLANT_OFFSET
HOST_OFFSET(LoadRequest, pageOptions, 0x820);
#endif

/* The result codes are constants of the language, usable where one is needed. */
FLT_LAYOUT_CHECK(host_codes, FLT_SUCCESS == 1 && FLT_ERR_NO_MEMORY == -1 && FLT_ERR_PARAMETER == -13 &&
                                 FLT_ERR_SINGLE_PAGE == -311 && KERNEL_NO_FILE == -1);

/* The exports. */
int32_t(HOST_STDCALL* hostInfo)(InfoRequest*) = fltInfo;
int32_t(HOST_STDCALL* hostLoad)(LoadRequest*) = fltLoad;
int32_t(HOST_STDCALL* hostSave)(SaveRequest*) = fltSave;
int32_t(HOST_STDCALL* hostDeletePage)(DeleteRequest*) = fltDeletePage;

/* The kernel's services. */
KernelFile(HOST_STDCALL* hostOpen)(const char*, uint32_t, uint32_t) = kernelOpen;
int32_t(HOST_STDCALL* hostClose)(KernelFile) = kernelClose;
int32_t(HOST_STDCALL* hostRead)(KernelFile, void*, uint32_t) = kernelRead;
int32_t(HOST_STDCALL* hostWrite)(KernelFile, const void*, uint32_t) = kernelWrite;
uint32_t(HOST_STDCALL* hostSeek)(KernelFile, uint32_t, uint32_t) = kernelSeek;
void*(HOST_STDCALL* hostAllocate)(uint32_t) = kernelAllocate;
void(HOST_STDCALL* hostFree)(void*) = kernelFree;
void(HOST_STDCALL* hostSetPalette)(BitmapHandle*, const PaletteEntry*, uint32_t) = kernelSetPalette;
void(HOST_STDCALL* hostReleaseBitmap)(BitmapHandle*) = kernelReleaseBitmap;

/* The callbacks: a host's functions of the convention it spells fit the records' fields. */
int32_t HOST_STDCALL onRow(uint32_t userData, BitmapHandle* bitmap, uint8_t* rowData, uint32_t flags, int32_t rowIndex,
                           uint32_t rowCount, uint32_t callbackParam) {
    (void)userData, (void)bitmap, (void)rowData, (void)flags, (void)rowIndex, (void)rowCount, (void)callbackParam;
    return FLT_SUCCESS;
}
int32_t HOST_STDCALL onFileInfo(const char* fileName, FileInfo* info, uint32_t infoSize, uint32_t zero1,
                                uint32_t zero2) {
    (void)fileName, (void)info, (void)infoSize, (void)zero1, (void)zero2;
    return 0;
}
int32_t HOST_STDCALL onSaveBegin(BitmapHandle* bitmap, BitmapHandle** workingBitmap, int32_t bitsPerPixel,
                                 uint32_t* flags, uint8_t** rowBuffer, uint32_t one, uint32_t saveParam1,
                                 uint32_t saveParam2, SavePalette** palette) {
    (void)bitmap, (void)workingBitmap, (void)bitsPerPixel, (void)flags, (void)rowBuffer, (void)one;
    (void)saveParam1, (void)saveParam2, (void)palette;
    return FLT_SUCCESS;
}
int32_t HOST_STDCALL onSaveEnd(BitmapHandle* bitmap, BitmapHandle** workingBitmap, uint32_t* flags, uint8_t** rowBuffer,
                               SavePalette** palette) {
    (void)bitmap, (void)workingBitmap, (void)flags, (void)rowBuffer, (void)palette;
    return FLT_SUCCESS;
}
int32_t HOST_STDCALL onSaveGetRow(BitmapHandle* bitmap, BitmapHandle* workingBitmap, uint8_t* rowBuffer,
                                  int32_t rowIndex, uint32_t rowCount, uint32_t flags, uint32_t saveParam1,
                                  uint32_t saveParam2, SavePalette* palette) {
    (void)bitmap, (void)workingBitmap, (void)rowBuffer, (void)rowIndex, (void)rowCount, (void)flags;
    (void)saveParam1, (void)saveParam2, (void)palette;
    return FLT_SUCCESS;
}
RowCallback hostRowCallback = onRow;
FileInfoFn hostFileInfoFn = onFileInfo;
SaveBeginFn hostSaveBeginFn = onSaveBegin;
SaveEndFn hostSaveEndFn = onSaveEnd;
SaveGetRowFn hostSaveGetRowFn = onSaveGetRow;

/* A host that is a library has an entry routine of its own, with the system's types. */
struct HostModule;
int HOST_STDCALL DllMain(struct HostModule* module, unsigned long reason, void* reserved) {
    (void)module, (void)reason, (void)reserved;
    return 1;
}

/* The texts, from C as from C++. */
const char* hostResultText(int32_t code) { return fltResultText(code); }
const char* hostResultName(int32_t code) { return fltResultName(code); }
