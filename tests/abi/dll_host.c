/* A small C host as a vendor writes one: it loads pcxfilter.dll, finds each
 * export by name and by ordinal (the two must be the same function), saves a
 * 24-bit page through its own callbacks and loads it back. Every callback and
 * export is called with the declared convention, so a mismatch would show as
 * a broken stack or wrong arguments. It also reads the DLL's version
 * resource as Windows hands it to programs. Prints one line per step; exits 0
 * when all hold.
 *
 *   dll_host PAGE.pcx VERSION */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "filter/filter.h"

/* Enum constants, since C needs constant expressions for the sizes of the static arrays below. */
enum { WIDTH = 5, HEIGHT = 3, BYTES_PER_LINE = 16 }; /* 15 bytes of pixels padded to 4 */

/* The page travels from sourcePixels through saveGetRow into the file, and from there through
   takeRow into loadedPixels. Static storage starts as zeros, and the padding byte of each row is
   never set in the source. */
static uint8_t sourcePixels[HEIGHT][BYTES_PER_LINE];
static uint8_t loadedPixels[HEIGHT][BYTES_PER_LINE];
static uint8_t rowBuffer[BYTES_PER_LINE];
static SavePalette noPalette;
/* Counts failed checks for the whole run. main and checkVersion also read it to stop before steps
   that depend on earlier ones. */
static int failures;

/* Reports and counts but does not stop, so a caller must itself return where going on would use a
   bad pointer. */
static void check(int holds, const char* what) {
    printf("%s  %s\n", holds ? "ok  " : "FAIL", what);
    if (!holds) ++failures;
}

static int32_t FLT_API fileInfo(const char* fileName, FileInfo* info, uint32_t infoSize, uint32_t zero1,
                                uint32_t zero2) {
    (void)fileName, (void)info, (void)infoSize, (void)zero1, (void)zero2;
    return 0; /* no file of this format yet */
}

/* Offers the source bitmap itself as the working one, with no conversion, because the page is
   already 24-bit. The row buffer and the palette are static, so the pointers stay valid after this
   returns. */
static int32_t FLT_API saveBegin(BitmapHandle* bitmap, BitmapHandle** workingBitmap, int32_t bitsPerPixel,
                                 uint32_t* flags, uint8_t** row, uint32_t one, uint32_t saveParam1, uint32_t saveParam2,
                                 SavePalette** palette) {
    (void)bitsPerPixel, (void)flags, (void)one;
    /* The two values differ, so arguments that were swapped or shifted on the stack would show
       here. */
    check(saveParam1 == 0x11111111u && saveParam2 == 0x22222222u, "SaveBeginFn gets both save parameters");
    *workingBitmap = bitmap;
    *row = rowBuffer;
    *palette = &noPalette;
    return 1;
}

static int32_t FLT_API saveEnd(BitmapHandle* bitmap, BitmapHandle** workingBitmap, uint32_t* flags, uint8_t** row,
                               SavePalette** palette) {
    (void)bitmap, (void)workingBitmap, (void)flags, (void)row, (void)palette;
    /* Nothing to release: saveBegin allocated nothing. */
    return 1;
}

static int32_t FLT_API saveGetRow(BitmapHandle* bitmap, BitmapHandle* workingBitmap, uint8_t* row, int32_t rowIndex,
                                  uint32_t rowCount, uint32_t flags, uint32_t saveParam1, uint32_t saveParam2,
                                  SavePalette* palette) {
    (void)bitmap, (void)workingBitmap, (void)rowCount, (void)flags, (void)palette;
    /* Tested before rowIndex is used, so a wrong argument cannot make the copy read outside
       sourcePixels. The code differs from takeRow's -998, which tells the two callbacks apart. */
    if (rowIndex < 0 || rowIndex >= HEIGHT || saveParam1 != 0x11111111u || saveParam2 != 0x22222222u) return -999;
    memcpy(row, sourcePixels[rowIndex], BYTES_PER_LINE);
    return 1;
}

static int32_t FLT_API takeRow(uint32_t userData, BitmapHandle* bitmap, uint8_t* rowData, uint32_t flags,
                               int32_t rowIndex, uint32_t rowCount, uint32_t callbackParam) {
    (void)bitmap, (void)flags, (void)rowCount;
    if (userData != 0x33333333u || callbackParam != 0x44444444u || rowIndex < 0 || rowIndex >= HEIGHT) return -998;
    /* Copies the 15 bytes of pixels and leaves the padding byte of loadedPixels at zero, which the
       comparison of the whole arrays in main relies on. */
    memcpy(loadedPixels[rowIndex], rowData, WIDTH * 3);
    return 1;
}

/* The version resource of the loaded DLL: its numbers and its texts. */
static void checkVersion(HMODULE filter, const char* version) {
    char path[MAX_PATH], line[160];
    static char block[8192];
    DWORD ignored, size;
    VS_FIXEDFILEINFO* fixed = NULL;
    char* text = NULL;
    UINT length = 0;
    unsigned major = 0, minor = 0, patch = 0;
    static const char* const names[] = {"FileVersion", "ProductVersion", "OriginalFilename", "FileDescription",
                                        "LegalCopyright"};
    size_t i;

    GetModuleFileNameA(filter, path, sizeof path);
    size = GetFileVersionInfoSizeA(path, &ignored);
    /* The size is tested first, so a missing resource (size 0) or one larger than block is never
       read. */
    check(size > 0 && size <= sizeof block && GetFileVersionInfoA(path, 0, sizeof block, block),
          "the DLL has a version resource");
    /* main comes here only with no failures so far, so a count above zero means that the check
       just made failed and block holds nothing to query. */
    if (failures) return;
    /* Numbers missing from the text stay at their initial 0. */
    sscanf(version, "%u.%u.%u", &major, &minor, &patch);
    snprintf(line, sizeof line, "its file and product version are %s", version);
    /* The query "\\" gives the fixed record. Each version there is two 32-bit halves of two 16-bit
       numbers: 1.2.3 must read 0x00010002 and 0x00030000, with the fourth number zero. */
    check(VerQueryValueA(block, "\\", (void**)&fixed, &length) && length >= sizeof *fixed &&
              fixed->dwFileVersionMS == (major << 16 | minor) && fixed->dwFileVersionLS == patch << 16 &&
              fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
              fixed->dwProductVersionLS == fixed->dwFileVersionLS && fixed->dwFileType == VFT_DLL,
          line);
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        char query[80];
        snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", names[i]);
        /* Cleared in each round, so a text that is not found cannot pass with the pointer of the
           one before. */
        text = NULL;
        VerQueryValueA(block, query, (void**)&text, &length);
        snprintf(line, sizeof line, "its %s reads \"%s\"", names[i], text ? text : "(none)");
        /* The tests go by position in names: 0 and 1 must equal the version given, 2 the DLL's
           file name, 4 must contain "License", and 3 need only not be empty. A change to the order
           of names must be made here too. */
        check(text != NULL && (i < 2    ? strcmp(text, version) == 0
                               : i == 2 ? strcmp(text, "pcxfilter.dll") == 0
                               : i == 4 ? strstr(text, "License") != NULL
                                        : *text != 0),
              line);
    }
}

/* GetProcAddress returns a pointer of a generic type; these types restore the arguments and the
   calling convention for the calls. */
typedef int32_t(FLT_API* SaveExport)(SaveRequest*);
typedef int32_t(FLT_API* LoadExport)(LoadRequest*);

int main(int argc, char** argv) {
    static const struct {
        const char* name;
        WORD ordinal;
    } exports[] = {{"DllMain", 1}, {"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102}, {"fltDeletePage", 103}};
    HMODULE filter;
    FARPROC byName[5];
    size_t i;
    int x, y;
    SaveExport save;
    LoadExport load;
    /* Static, so the fields not set below are zero or null when the filter gets the requests. */
    static SaveRequest saveRequest;
    static LoadRequest loadRequest;
    PageOptions options;
    BitmapHandle source, destination;
    int32_t result;
    char line[160];

    if (argc != 3) {
        fprintf(stderr, "usage: dll_host PAGE.pcx VERSION\n");
        return 2;
    }
    filter = LoadLibraryA("pcxfilter.dll");
    check(filter != NULL, "LoadLibrary(\"pcxfilter.dll\")");
    /* Without the module there is nothing further to look up. */
    if (filter == NULL) return 1;
    for (i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
        byName[i] = GetProcAddress(filter, exports[i].name);
        snprintf(line, sizeof line, "%s by name is ordinal %u", exports[i].name, exports[i].ordinal);
        /* MAKEINTRESOURCEA passes the ordinal in place of a name pointer. The test for null comes
           first, as two failed lookups would otherwise compare equal. */
        check(byName[i] != NULL && byName[i] == GetProcAddress(filter, MAKEINTRESOURCEA(exports[i].ordinal)), line);
    }
    /* Stops here because the pointers fetched below are called without a test of their own. */
    if (failures) return 1;
    checkVersion(filter, argv[2]);
    save = (SaveExport)(void*)GetProcAddress(filter, MAKEINTRESOURCEA(102));
    load = (LoadExport)(void*)GetProcAddress(filter, MAKEINTRESOURCEA(101));
    check(save(NULL) == FLT_ERR_PARAMETER, "fltSave(NULL) gives FLT_ERR_PARAMETER");

    /* red rises across, green down, blue is a mix */
    for (y = 0; y < HEIGHT; ++y) {
        for (x = 0; x < WIDTH; ++x) {
            /* The largest values are 200, 200 and 137 (17 * 4 + 31 * 2 + 7), so nothing wraps in a
               byte. Each pixel differs from the others, so rows or pixels that changed places
               would show in the final comparison. */
            sourcePixels[y][3 * x] = (uint8_t)(50 * x);
            sourcePixels[y][3 * x + 1] = (uint8_t)(100 * y);
            sourcePixels[y][3 * x + 2] = (uint8_t)(17 * x + 31 * y + 7);
        }
    }
    memset(&source, 0, sizeof source);
    source.width = WIDTH;
    source.height = HEIGHT;
    source.bitsPerPixel = 24;
    source.bytesPerLine = BYTES_PER_LINE;
    source.viewPerspective = VIEW_TOP_DOWN;
    source.xResolution = source.yResolution = 96;
    memset(&options, 0, sizeof options);
    options.pageNumber = 1;
    saveRequest.fileName = argv[1];
    saveRequest.bitmap = &source;
    saveRequest.bitsPerPixel = 24;
    /* Must stay equal to the constants that saveBegin and saveGetRow test. */
    saveRequest.saveParam1 = 0x11111111u;
    saveRequest.saveParam2 = 0x22222222u;
    saveRequest.fileInfoFn = fileInfo;
    saveRequest.saveBeginFn = saveBegin;
    saveRequest.saveEndFn = saveEnd;
    saveRequest.saveGetRowFn = saveGetRow;
    saveRequest.pageOptions = &options;
    result = save(&saveRequest);
    snprintf(line, sizeof line, "fltSave of a 24-bit %dx%d page: %s (%d)", WIDTH, HEIGHT, fltResultName(result),
             (int)result);
    check(result == FLT_SUCCESS, line);
    /* The request's flags began as zero and are not set here, so the bit was put there during the
       save. */
    check((saveRequest.flags & SAVE_24_TO_24) != 0, "the save sets SAVE_24_TO_24 in the request");

    /* The resolution stays 0 here and takeRow does not touch the bitmap, so the 96 checked at the
       end has to come from the load. */
    memset(&destination, 0, sizeof destination);
    destination.width = WIDTH;
    destination.height = HEIGHT;
    destination.bitsPerPixel = 24;
    destination.bytesPerLine = BYTES_PER_LINE;
    loadRequest.fileName = argv[1];
    loadRequest.bitmap = &destination;
    loadRequest.rowCallback = takeRow;
    /* Must match the values takeRow tests; they differ from each other so that an exchange of the
       two is noticed. */
    loadRequest.callbackParam = 0x44444444u;
    loadRequest.userData = 0x33333333u;
    loadRequest.readBufferSize = 4096;
    /* The record the save used, passed on as the save left it. */
    loadRequest.pageOptions = &options;
    result = load(&loadRequest);
    snprintf(line, sizeof line, "fltLoad of it: %s (%d)", fltResultName(result), (int)result);
    check(result == FLT_SUCCESS, line);
    /* Covers whole rows with their padding, which is zero on both sides. */
    check(memcmp(loadedPixels, sourcePixels, sizeof loadedPixels) == 0, "the loaded rows are the saved ones");
    check(destination.xResolution == 96 && destination.viewPerspective == VIEW_TOP_DOWN,
          "the load sets the resolution and the orientation");
    /* Comes after the last call through save and load, whose pointers are not valid once the DLL
       is unloaded. */
    FreeLibrary(filter);
    return failures ? 1 : 0;
}
