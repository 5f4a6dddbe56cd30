// The pcxfilter extension module: the host library's reads, saves and edits,
// with the GIL released while the filter works. Images cross as plain packed
// rows (width, height, depth, rows padded to bytes, palette as RGB bytes); the
// package's Python side makes them Pillow images and NumPy arrays. Pages of
// PCX and DCX files cross as PageCopy, their bytes copied as they stand.
#include <errno.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <string.h>

#include <exception>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <tuple>

#include "host/base/vector_paths.h"
#include "host/edit/convert.h"
#include "host/edit/edit.h"
#include "host/edit/patterns.h"
#include "host/image/documents.h"
#include "host/image/image_io.h"
#include "host/inspect/inspect.h"
#include "host/layout/layout.h"
#include "host/operations/filter_host.h"
#include "kernel/kernel_memory.h"

// The row copies' SSSE3 steps (and AVX2 ones for 1-bit rows), built for x86
// and taken where the codec takes its own (codecPaths).
#if defined(__i386__) || defined(__x86_64__)
#define ROW_VECTORS 1
#include <immintrin.h>
#else
#define ROW_VECTORS 0
#endif

namespace py = pybind11;
using namespace pcxhost;

namespace {

// A failure raised in Python as pcxfilter.errors' class for its kind (the
// host library's kind; Success where none is given: Filter for a failure
// with the filter's code, else File), or for the system's errno where that
// is the reason.
struct Failure {
    int32_t code;
    std::string text;
    int error = 0;
    HostResult kind = HostResult::Success;
};

[[noreturn]] void fail(int32_t code) { throw Failure{code, resultLine(code)}; }

// A failed edit as its outcome says it. A refusal that force overrides says
// how, as this module's argument.
[[noreturn]] void fail(const EditOutcome& outcome) {
    std::string problem = outcome.problem;
    if (forceOverrides(outcome.kind)) problem += " (force=True to do so)";
    throw Failure{outcome.result == FLT_SUCCESS ? 0 : outcome.result, problem, outcome.error, outcome.kind};
}

int32_t rowBytes(int32_t width, int32_t bitsPerPixel) { return int32_t((int64_t{width} * bitsPerPixel + 7) / 8); }

// An image from Python as a host bitmap, every length checked against the
// size it claims.
// The palette given for a bitmap of its depth, its length checked.
void setPalette(KernelBitmap* bitmap, const py::bytes& palette) {
    const int32_t bitsPerPixel = bitmap->handle.bitsPerPixel;
    std::string_view colours = palette;
    size_t entries = colours.size() / 3;
    if (colours.size() % 3 != 0 || entries > (bitsPerPixel == 24 ? 0u : 1u << bitsPerPixel))
        throw Failure{0, "a palette of " + std::to_string(colours.size()) + " bytes does not fit the depth"};
    if (bitsPerPixel == 24) return;
    bitmap->paletteCount = 1u << bitsPerPixel;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* rgb = reinterpret_cast<const uint8_t*>(colours.data()) + 3 * i;
        bitmap->palette[i] = paletteEntry(Rgb{rgb[0], rgb[1], rgb[2]});
    }
}

// An image's size and depth checked before a bitmap is made for it. One
// wider or taller than a header holds is the caller's argument error, as
// refuseUnfit words it, refused before anything is allocated for it.
void checkShape(int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (width <= 0 || height <= 0)
        throw Failure{
            0, "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels has nothing to save"};
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) fail(FLT_ERR_BITS_PER_PIXEL);
    if (width > MAX_PAGE_SIDE || height > MAX_PAGE_SIDE)
        throw py::value_error(pageSizeProblem(width, height, bitsPerPixel));
}

Bitmap bitmapOf(int32_t width, int32_t height, int32_t bitsPerPixel, const py::bytes& pixels,
                const py::bytes& palette) {
    checkShape(width, height, bitsPerPixel);
    std::string_view rows = pixels;
    size_t stride = size_t(rowBytes(width, bitsPerPixel));
    if (rows.size() != stride * size_t(height))
        throw Failure{0, "the pixels are " + std::to_string(rows.size()) + " bytes, not the image's " +
                             std::to_string(stride * size_t(height))};
    Bitmap bitmap = createBitmap(width, height, bitsPerPixel);
    if (!bitmap) fail(FLT_ERR_NO_MEMORY);
    for (int32_t y = 0; y < height; ++y) memcpy(rowOf(*bitmap, y), rows.data() + stride * size_t(y), stride);
    setPalette(bitmap.get(), palette);
    return bitmap;
}

// A decoded page's rows, or an image's taken from Pillow, lent to Python
// through the buffer protocol: the bitmap is the buffer, so nothing is
// copied on the way.
struct Pixels {
    Bitmap bitmap;
};

// (width, height, bits per pixel, rows as bytes or as Pixels, which the
// bitmap is taken from, palette[, (x dpi, y dpi)]).
Bitmap bitmapOf(const py::tuple& image) {
    Bitmap bitmap;
    const int32_t width = image[0].cast<int32_t>(), height = image[1].cast<int32_t>(), bpp = image[2].cast<int32_t>();
    if (py::isinstance<Pixels>(image[3])) {
        // A bitmap of the host's own, at any depth it makes (a decoded page
        // may have 2 bits), which the filter's save takes.
        Pixels& pixels = image[3].cast<Pixels&>();
        if (!pixels.bitmap || pixels.bitmap->handle.width != width || pixels.bitmap->handle.height != height ||
            pixels.bitmap->handle.bitsPerPixel != bpp)
            throw Failure{0, "the pixels are not an image of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " at " + std::to_string(bpp) + " bits"};
        bitmap = std::move(pixels.bitmap);
        setPalette(bitmap.get(), image[4].cast<py::bytes>());
    } else {
        bitmap = bitmapOf(width, height, bpp, image[3].cast<py::bytes>(), image[4].cast<py::bytes>());
    }
    if (image.size() > 5) {
        auto [x, y] = image[5].cast<std::pair<int32_t, int32_t>>();
        if (x < 0 || y < 0 || x > MAX_RESOLUTION || y > MAX_RESOLUTION)
            throw py::value_error("a resolution of " + std::to_string(x) + " x " + std::to_string(y) +
                                  " dpi does not fit the header's fields of 0 to " + std::to_string(MAX_RESOLUTION));
        bitmap->handle.xResolution = x;
        bitmap->handle.yResolution = y;
    }
    return bitmap;
}

// A page the header cannot hold is the caller's argument error, not a file's failure.
void refuseUnfit(const std::vector<const KernelBitmap*>& pages, const SaveOptions& save) {
    std::string problem = pagesSizeProblem(pages, save);
    if (!problem.empty()) throw py::value_error(problem);
}

SaveOptions saveOptions(int32_t bitsPerPixel, const std::string& dither) {
    SaveOptions save;
    save.bitsPerPixel = bitsPerPixel;
    if (!parseDither(dither, &save.dither))
        throw Failure{0, "dither is 'error-diffusion' or 'threshold', not '" + dither + "'"};
    return save;
}

int32_t pageCount(const std::string& path) {
    int32_t pages = 0, result;
    {
        py::gil_scoped_release released;
        result = countPages(path, &pages);
    }
    if (result != FLT_SUCCESS) fail(result);
    return pages;
}

// The filter's description of the page; the page must be in the file.
FileInfo described(const std::string& path, int32_t page) {
    FileInfo info;
    int32_t result = describeListedPage(path, page, &info);
    if (result != FLT_SUCCESS) fail(result);
    return info;
}

// What a page must pass before it is decoded: one of more pixels than
// maxPixels (0: no limit) is refused before anything is allocated for it, and
// a damaged page unless its data only ends early and damagedToo. Pure C++,
// for calls without the GIL.
void refuseUnloadable(const PageInspection& inspection, int32_t page, bool damagedToo) {
    // A negative origin is read as the filter reads it, as pcxtool reads it.
    switch (loadVerdict(inspection, damagedToo)) {
        case LoadVerdict::Failure: throw Failure{inspection.failureCode, inspection.failure, 0, inspection.kind};
        case LoadVerdict::OverLimit: throw Failure{0, inspection.overLimit, 0, inspection.kind};
        case LoadVerdict::Damaged:
            throw Failure{FLT_ERR_FORMAT, damagedText(page, inspection.damage), 0, inspection.kind};
        case LoadVerdict::Load: break;
    }
}

// The page's scan, once it passed. The scan of the page's coded bytes, which
// finds a page cut short that the filter fills out silently, runs first: it
// is several times faster than the decoding, and a page it refuses is never
// decoded.
PageInspection checkLoadable(const std::string& path, int32_t page, uint64_t maxPixels, bool damagedToo) {
    PageInspection inspection = inspectPage(path, page, maxPixels);
    refuseUnloadable(inspection, page, damagedToo);
    return inspection;
}

// The page decoded as checkLoadable found it, not described again.
Bitmap decoded(const std::string& path, const PageInspection& inspection) {
    Bitmap bitmap;
    int32_t result = loadInspectedPage(path, inspection, &bitmap);
    if (result != FLT_SUCCESS) fail(result);
    return bitmap;
}

Bitmap loadChecked(const std::string& path, int32_t page, uint64_t maxPixels, bool damagedToo) {
    return decoded(path, checkLoadable(path, page, maxPixels, damagedToo));
}

// A page's description made for a later call on the same page (a load
// after an open), which then need not ask the filter again, with the header
// the page had when it was described: the later call takes the description
// only for the same file and page, and only while a scan of the page finds
// the header unchanged, so a file changed in between is described again.
struct HandedDescription {
    std::string path;
    PageDescription description;
    bool headerRead = false;
    PageHeader header;
};

bool sameHeader(const PageHeader& a, const PageHeader& b) {
    auto fields = [](const PageHeader& h) {
        return std::tie(h.version, h.encoding, h.bitsPerPlane, h.planes, h.xMin, h.yMin, h.xMax, h.yMax,
                        h.planeBytesPerLine, h.paletteInfo);
    };
    return fields(a) == fields(b) && memcmp(a.headerColours, b.headerColours, sizeof a.headerColours) == 0;
}

// The handed description when it is of this page of this file; none when
// it is not, or no header was read to tell a change by.
const PageDescription* handedFor(const HandedDescription* handed, const std::string& path, int32_t page) {
    if (handed == nullptr || !handed->headerRead || handed->path != path || handed->description.page != page ||
        handed->description.result != FLT_SUCCESS)
        return nullptr;
    return &handed->description;
}

// Whether a scan of the page (headerRead, header) finds it as it was when handed was made.
bool unchanged(const HandedDescription& handed, bool headerRead, const PageHeader& header) {
    return headerRead && sameHeader(handed.header, header);
}

// The description to hand on, with the page's header as a scan of it finds it now. Pure C++.
HandedDescription handedOn(const std::string& path, const PageDescription& description) {
    const PageInspection inspection = inspectPage(path, description.page, 0, &description, nullptr, false);
    return HandedDescription{path, description, inspection.headerRead, inspection.scan.header};
}

// The number of pages, and page 1's description that the count is read
// from, for describe to take.
py::tuple countDescribed(const std::string& path) {
    int32_t pages = 0, result;
    HandedDescription handed;
    {
        py::gil_scoped_release released;
        PageDescription first;
        result = countPages(path, &pages, &first);
        if (result == FLT_SUCCESS) handed = handedOn(path, first);
    }
    if (result != FLT_SUCCESS) fail(result);
    return py::make_tuple(pages, std::move(handed));
}

// Size, depth and resolution as the filter describes the page, without
// reading its coded bytes: (width, height, bitsPerPixel, xResolution,
// yResolution, the description for the page's load). A description handed
// in (count_described's) is taken as it is, while it is this page's and the
// page's header is unchanged.
py::tuple describe(const std::string& path, int32_t page, const HandedDescription* handed) {
    HandedDescription made;
    {
        py::gil_scoped_release released;
        const PageDescription* given = handedFor(handed, path, page);
        if (given != nullptr) made = handedOn(path, *given);
        if (given == nullptr || !unchanged(*handed, made.headerRead, made.header))
            made = handedOn(path, {page, FLT_SUCCESS, described(path, page)});
    }
    const FileInfo& info = made.description.info;
    return py::make_tuple(info.width, info.height, info.bitsPerPixel, info.xResolution, info.yResolution,
                          std::move(made));
}

// A field's name as pcxtool info --json gives it in camelCase, in snake_case:
// bitsPerPixel as bits_per_pixel.
std::string snakeCase(const std::string& name) {
    std::string snake;
    for (char c : name)
        if (c >= 'A' && c <= 'Z')
            snake += {'_', char(c - 'A' + 'a')};
        else
            snake += c;
    return snake;
}

// The page's fields as pcxtool info --json gives them, named in snake_case;
// a page that cannot be described is refused.
py::dict info(const std::string& path, int32_t page) {
    PageInspection inspection;
    {
        py::gil_scoped_release released;
        inspection = inspectPage(path, page, 0);
    }
    if (!inspection.failure.empty()) throw Failure{inspection.failureCode, inspection.failure, 0, inspection.kind};
    const nlohmann::ordered_json fields = pageFields(inspection);
    py::dict out;
    for (const auto& field : fields.items()) {
        const std::string name = snakeCase(field.key());
        if (field.value().is_string())
            out[name.c_str()] = field.value().get<std::string>();
        else
            out[name.c_str()] = field.value().get<int64_t>();
    }
    return out;
}

// A bitmap's palette as RGB bytes; none for 24 bits.
py::bytes paletteBytes(const KernelBitmap& bitmap) {
    std::string palette;
    for (uint32_t i = 0; bitmap.handle.bitsPerPixel != 24 && i < bitmap.paletteCount; ++i) {
        Rgb colour = entryColour(bitmap.palette[i]);
        palette += {char(colour.red), char(colour.green), char(colour.blue)};
    }
    return py::bytes(palette);
}

// The page decoded: (width, height, bitsPerPixel, stride, pixels, palette,
// (x dpi, y dpi)).
py::tuple load(const std::string& path, int32_t page, uint64_t maxPixels, bool damagedToo) {
    Bitmap bitmap;
    {
        py::gil_scoped_release released;
        bitmap = loadChecked(path, page, maxPixels, damagedToo);
    }
    const BitmapHandle handle = bitmap->handle;
    py::bytes palette = paletteBytes(*bitmap);
    return py::make_tuple(handle.width, handle.height, handle.bitsPerPixel, handle.bytesPerLine,
                          Pixels{std::move(bitmap)}, palette, py::make_tuple(handle.xResolution, handle.yResolution));
}

// The colours the filter gives a page of fewer than 256, from its header and
// version, by a load of its first row alone: the palette before the page is
// decoded.
py::bytes headerPalette(const std::string& path, int32_t page) {
    Bitmap bitmap;
    FileInfo info{};
    int32_t result;
    {
        py::gil_scoped_release released;
        result = loadPage(path, page, &bitmap, &info, 1);
    }
    if (result != FLT_SUCCESS) fail(result);
    return paletteBytes(*bitmap);
}

#if ROW_VECTORS
// The paths the codec takes here, and so the row copies theirs, asked once:
// each question costs microseconds on a virtual machine, which traps it,
// where a small page's load takes tens of them.
CodecPaths offeredPaths() {
    static const CodecPaths offered = codecPaths();
    return offered;
}

// The first bytes of a row of 1-bit pixels spread as spreadBits does,
// sixty-four pixels at a time from eight bytes, each lane's bit tested
// (255 for a set bit where `on` is 255, the lane's minimum with 1 where it is
// 1). Returns how many of the `bytes` it did (a multiple of eight); spreadBits
// does the rest.
template <bool Full>
__attribute__((target("avx2"))) size_t spreadEights(const uint8_t* from, size_t bytes, uint8_t* out) {
    const __m256i bits = _mm256_set1_epi64x(int64_t(0x0102040810204080));
    // Each 128-bit lane holds the eight bytes: each half of a step spreads four of them.
    const __m256i first = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                                           3, 3, 3, 3, 3, 3);
    const __m256i second = _mm256_add_epi8(first, _mm256_set1_epi8(4));
    const __m256i one = _mm256_set1_epi8(1);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8, out += 64) {
        int64_t eight;
        memcpy(&eight, from + i, 8);
        const __m256i all = _mm256_set1_epi64x(eight);
        __m256i low = _mm256_and_si256(_mm256_shuffle_epi8(all, first), bits);
        __m256i high = _mm256_and_si256(_mm256_shuffle_epi8(all, second), bits);
        low = Full ? _mm256_cmpeq_epi8(low, bits) : _mm256_min_epu8(low, one);
        high = Full ? _mm256_cmpeq_epi8(high, bits) : _mm256_min_epu8(high, one);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), high);
    }
    return i;
}

size_t spreadBitsWide(const uint8_t* from, size_t bytes, uint8_t* out, uint8_t on) {
    return on == 255 ? spreadEights<true>(from, bytes, out) : spreadEights<false>(from, bytes, out);
}

// The first bytes of a row of 1-bit pixels spread to a byte a pixel, `on`
// for a set bit and 0 for a clear one, sixteen pixels at a time: each of two
// bytes copied to eight lanes, each lane's bit tested. Returns how many of
// the `bytes` it did (an even number); the table does the rest.
__attribute__((target("ssse3"))) size_t spreadBits(const uint8_t* from, size_t bytes, uint8_t* out, uint8_t on) {
    const __m128i bits = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i lanes = _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i value = _mm_set1_epi8(char(on));
    size_t i = 0;
    for (; i + 2 <= bytes; i += 2, out += 16) {
        uint16_t two;
        memcpy(&two, from + i, 2);
        __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(two), lanes);
        __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(set, value));
    }
    return i;
}
#endif

#if ROW_VECTORS
// The first pixels of a row of 24-bit pixels (R, G, B) widened to Pillow's
// four bytes (R, G, B, 255), four pixels at a time from 16 bytes read (12
// used). Returns how many of the `width` pixels it did; the loop does the rest.
__attribute__((target("ssse3"))) size_t widenPixels(const uint8_t* from, size_t width, uint8_t* out) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    size_t x = 0;
    // 16 bytes read at 3 x: stop while a whole vector still lies inside the row.
    for (; 3 * x + 16 <= 3 * width; x += 4, from += 12, out += 16) {
        __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(pixels, spread), opaque));
    }
    return x;
}

// The first pixels of a row of Pillow's 24-bit pixels (R, G, B and a fourth
// byte) narrowed to R, G, B, four pixels at a time (16 bytes stored, 12 of
// them the pixels, the rest overwritten by the next step). Returns how many
// of the `width` pixels it did; the loop does the rest.
__attribute__((target("ssse3"))) size_t narrowPixels(const uint8_t* from, size_t width, uint8_t* out) {
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t x = 0;
    // 16 bytes stored at 3 x: stop while a whole vector still lies inside the row's pixels.
    for (; 3 * x + 16 <= 3 * width; x += 4, from += 16, out += 12) {
        __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, gather));
    }
    return x;
}
#endif

// A decoded row of the filter's layout (packed pixels, the first in a byte's
// high bits; 24-bit pixels R, G, B) unpacked into a row of Pillow's layout
// for the mode: one byte a pixel for 1, L and P (Pillow's 1 is 0 or 255 a
// pixel, P takes the index whatever the page's depth), R, G, B and 255 for
// RGB.
class RowUnpacker {
public:
    // The depth must fit the mode (checkedMode).
    RowUnpacker(int32_t width, int32_t bitsPerPixel, bool one)
        : width_(size_t(width)),
          bpp_(bitsPerPixel),
          perByte_(bitsPerPixel < 8 ? 8 / uint32_t(bitsPerPixel) : 1),
          on_(one ? 255 : 1) {
#if ROW_VECTORS
        paths_ = offeredPaths();
#endif
        // Each byte's pixels looked up at once.
        for (uint32_t byte = 0; bpp_ < 8 && byte < 256; ++byte)
            for (uint32_t i = 0; i < perByte_; ++i)
                table_[byte][i] =
                    uint8_t(((byte >> (8 - uint32_t(bpp_) * (i + 1))) & ((1u << bpp_) - 1)) * (one ? 255 : 1));
    }

    // Whether rows of the depth unpack into an image of the mode.
    static bool fits(const std::string& mode, int32_t bitsPerPixel) {
        return mode == "RGB" ? bitsPerPixel == 24 : mode == "1" ? bitsPerPixel == 1 : bitsPerPixel <= 8;
    }

    // A mode's name checked against the page's depth: whether it is 1.
    static bool checkedMode(const std::string& mode, int32_t bitsPerPixel) {
        if (!fits(mode, bitsPerPixel))
            throw py::value_error("a page of " + std::to_string(bitsPerPixel) + " bits per pixel is no image of mode " +
                                  mode);
        return mode == "1";
    }

    void row(const uint8_t* from, uint8_t* out) const {
        if (bpp_ == 24) {
            size_t x = 0;
#if ROW_VECTORS
            if (paths_.ssse3) x = widenPixels(from, width_, out);
#endif
            for (from += 3 * x, out += 4 * x; x < width_; ++x, from += 3, out += 4) {
                out[0] = from[0];
                out[1] = from[1];
                out[2] = from[2];
                out[3] = 255;
            }
            return;
        }
        if (bpp_ == 8) {
            memcpy(out, from, width_);
            return;
        }
        const size_t whole = width_ / perByte_;
        size_t i = 0;
#if ROW_VECTORS
        if (bpp_ == 1 && paths_.avx2) i = spreadBitsWide(from, whole, out, on_);
        if (bpp_ == 1 && paths_.ssse3) i += spreadBits(from + i, whole - i, out + 8 * i, on_);
        out += 8 * i;
#endif
        for (; i < whole; ++i, out += perByte_) {
            // A fixed size for each depth, so that each copy is one store.
            switch (perByte_) {
                case 8: memcpy(out, table_[from[i]], 8); break;
                case 4: memcpy(out, table_[from[i]], 4); break;
                default: memcpy(out, table_[from[i]], 2); break;
            }
        }
        if (width_ % perByte_ != 0) memcpy(out, table_[from[whole]], width_ % perByte_);
    }

private:
    size_t width_;
    int32_t bpp_;
    uint32_t perByte_;
    uint8_t on_;
    CodecPaths paths_;
    uint8_t table_[256][8] = {};
};

// A decoded page's rows unpacked once into a Pillow image's own rows, with
// the GIL released: rows is the address of the image's table of row
// pointers, each row width pixels of Pillow's layout for the mode.
void unpackRows(const Pixels& pixels, uintptr_t rows, const std::string& mode) {
    const KernelBitmap& bitmap = *pixels.bitmap;
    const BitmapHandle& handle = bitmap.handle;
    const bool one = RowUnpacker::checkedMode(mode, handle.bitsPerPixel);
    if (rows == 0) throw py::value_error("no rows to unpack into");
    uint8_t* const* to = reinterpret_cast<uint8_t* const*>(rows);
    py::gil_scoped_release released;
    const RowUnpacker unpacker(handle.width, handle.bitsPerPixel, one);
    for (int32_t y = 0; y < handle.height; ++y) unpacker.row(rowOf(bitmap, y), to[y]);
}

// A load straight into a Pillow image: the filter's bitmap has no pixels of
// its own (it takes the page's palette), and each row the filter hands over
// is unpacked into the image's row as it comes, so the page's pixels are
// written once, into memory Pillow allocated.
struct PillowTarget {
    KernelBitmap bitmap;  // first: the handle the filter is given is this record's
    uint8_t* const* rows;
    const RowUnpacker* unpacker;
};

int32_t FLT_API storePillowRow(uint32_t, BitmapHandle* handle, uint8_t* rowData, uint32_t, int32_t rowIndex, uint32_t,
                               uint32_t) {
    const auto* target = reinterpret_cast<const PillowTarget*>(handle);
    if (rowData != nullptr && rowIndex >= 0 && rowIndex < handle->height)
        target->unpacker->row(rowData, target->rows[rowIndex]);
    return FLT_SUCCESS;
}

// The decoded size from which a page's scan runs beside its decode: a
// thread's start costs about 20 microseconds, what the scan of a page this
// size takes.
constexpr int64_t SCAN_BESIDE_BYTES = 256 * 1024;

// Work run on a thread of its own beside the caller's when `apart` (at once
// otherwise, or where no thread can be started), its exception kept for
// join().
class Beside {
public:
    template <typename Work>
    Beside(Work work, bool apart) {
        auto kept = [this, work] {
            try {
                work();
            } catch (...) {
                raised_ = std::current_exception();
            }
        };
        try {
            if (apart) thread_ = std::thread(kept);
        } catch (const std::system_error&) {
        }
        if (!thread_.joinable()) kept();
    }
    ~Beside() {
        if (thread_.joinable()) thread_.join();
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    void join() {
        if (thread_.joinable()) thread_.join();
        if (raised_) std::rethrow_exception(raised_);
    }

private:
    std::thread thread_;
    std::exception_ptr raised_;
};

// The page decoded into the Pillow image whose table of row pointers is at
// `rows`, of `width` x `height` pixels in `mode`: (bits per pixel, palette),
// or None for a page the host fills out or completes after the filter's
// load (one loaded as far as its data goes, a palette block behind padding),
// which load() and Pillow's unpacking take instead. A page load() refuses is
// refused so here (a page of another size or a depth that is not the mode's
// is a ValueError), but after its rows are decoded: the scan that finds a
// page cut short reads the coded bytes on a thread of its own while the
// filter decodes them (from SCAN_BESIDE_BYTES), so a load takes about as
// long as the decoding alone.
// The rows written for a page refused, or by a filter that fails midway,
// are no page: the caller must not take them for one. The page is not
// described again where `handed` (describe's or pil_start's) is this page's
// and the file unchanged since.
py::object loadInto(const std::string& path, int32_t page, bool damagedToo, uintptr_t rows, const std::string& mode,
                    int32_t width, int32_t height, const HandedDescription* handed) {
    if (rows == 0) throw py::value_error("no rows to load into");
    PageInspection inspection;
    FileInfo info{};
    PillowTarget target{};
    int32_t result = FLT_SUCCESS;
    bool loaded = false;
    {
        py::gil_scoped_release released;
        // The description is made once: the inspection beside the load takes it.
        auto loadDescribed = [&](const PageDescription& description) {
            info = description.info;
            loaded = false;
            result = FLT_SUCCESS;
            if (description.result == FLT_SUCCESS && info.width == width && info.height == height &&
                RowUnpacker::fits(mode, info.bitsPerPixel)) {
                const bool beside = int64_t{rowBytes(width, info.bitsPerPixel)} * height >= SCAN_BESIDE_BYTES;
                Beside scan([&] { inspection = inspectPage(path, page, 0, &description); }, beside);
                const RowUnpacker unpacker(width, info.bitsPerPixel, mode == "1");
                target = PillowTarget{};
                target.rows = reinterpret_cast<uint8_t* const*>(rows);
                target.unpacker = &unpacker;
                BitmapHandle& handle = target.bitmap.handle;
                handle.width = width;
                handle.height = height;
                handle.bitsPerPixel = info.bitsPerPixel;
                handle.bytesPerLine = rowBytes(width, info.bitsPerPixel);
                handle.viewPerspective = VIEW_TOP_DOWN;
                result = loadRows(path, page, &handle, storePillowRow, 0);
                loaded = true;
                scan.join();
            } else {
                inspection = inspectPage(path, page, 0, &description);
            }
        };
        const PageDescription* given = handedFor(handed, path, page);
        if (given != nullptr) loadDescribed(*given);
        // A file changed since it was described is described again, and loaded as it is now.
        if (given == nullptr || !unchanged(*handed, inspection.headerRead, inspection.scan.header)) {
            PageDescription description;
            description.page = page;
            description.result = describeListedPage(path, page, &description.info);
            loadDescribed(description);
        }
        // The scan's word on the page goes first: a refused page's rows are not the page.
        refuseUnloadable(inspection, page, damagedToo);
    }
    const PageScan& scan = inspection.scan;
    if (recoverable(scan.damage) || scan.palette == PaletteSource::AfterRows) return py::none();
    if (!loaded) {
        RowUnpacker::checkedMode(mode, info.bitsPerPixel);
        throw py::value_error("page " + std::to_string(page) + " is " + std::to_string(info.width) + " x " +
                              std::to_string(info.height) + ", not the image's " + std::to_string(width) + " x " +
                              std::to_string(height));
    }
    if (result != FLT_SUCCESS) fail(result);
    return py::make_tuple(info.bitsPerPixel, paletteBytes(target.bitmap));
}

// What a page is before it is decoded straight into a new Pillow image
// (load_into), for the image's mode and size: (width, height, bits per pixel,
// palette source, colours, (x dpi, y dpi), the description for load_into),
// the colours the palette block's for a page that takes a trailing one, the
// header's first two for a 1-bit page that takes the header's, else none.
// Refused here as load refuses it: a page that cannot be described, then one
// of more than maxPixels pixels (0: no limit), and one whose rows have no
// layout. The header shows no other damage: load_into finds it, with the
// rest of the scan, beside the decode.
// None for a page whose header asks for more rows than its bytes can hold,
// which load refuses (or loads as far as it goes) before anything is
// allocated for its size.
py::object pilStart(const std::string& path, int32_t page, uint64_t maxPixels) {
    PageInspection inspection;
    std::string colours;
    {
        py::gil_scoped_release released;
        inspection = inspectPage(path, page, maxPixels, nullptr, nullptr, false);
        refuseUnloadable(inspection, page, true);
        const PageScan& scan = inspection.scan;
        if (inspection.headerRead && asksTooMuch(scan)) return py::none();
        uint8_t triples[3 * 256];
        if (inspection.info.bitsPerPixel == 8 && readPaletteBlock(path, scan, triples))
            colours.assign(reinterpret_cast<const char*>(triples), sizeof triples);
        else if (inspection.info.bitsPerPixel == 1 && scan.palette == PaletteSource::Header)
            colours.assign(reinterpret_cast<const char*>(scan.header.headerColours), sizeof scan.header.headerColours);
    }
    const FileInfo& info = inspection.info;
    HandedDescription handed{path, {page, FLT_SUCCESS, info}, inspection.headerRead, inspection.scan.header};
    return py::make_tuple(info.width, info.height, info.bitsPerPixel, paletteSourceName(inspection.scan.palette),
                          py::bytes(colours), py::make_tuple(info.xResolution, info.yResolution), std::move(handed));
}

// Eight of Pillow's 1-bit pixels (a byte each, 0 black) as one packed byte,
// the first pixel in the high bit: the high bit of each byte that is not 0,
// gathered by one multiplication (byte i's bit lands on bit 63 - i).
uint8_t packedByte(const uint8_t* pixels) {
    uint64_t eight;
    memcpy(&eight, pixels, 8);
    const uint64_t low = 0x7F7F7F7F7F7F7F7FULL, high = 0x8080808080808080ULL;
    const uint64_t set = (((eight & low) + low) | eight) & high;
    return uint8_t(((set >> 7) * 0x8040201008040201ULL) >> 56);
}

// A Pillow image's rows (rows the address of its table of row pointers, each
// row in Pillow's layout for the mode, as unpackRows writes them) taken once
// into a bitmap of the page's depth: 1 for mode 1 (a pixel that is not 0 is
// white), 8 for L and P, 24 for RGB.
Pixels packRows(uintptr_t rows, const std::string& mode, int32_t width, int32_t height) {
    const int32_t bpp = mode == "1" ? 1 : mode == "RGB" ? 24 : 8;
    if ((mode != "1" && mode != "L" && mode != "P" && mode != "RGB") || rows == 0)
        throw py::value_error("no rows of mode " + mode + " to take");
    checkShape(width, height, bpp);
    Bitmap bitmap = createBitmap(width, height, bpp);
    if (!bitmap) fail(FLT_ERR_NO_MEMORY);
    const uint8_t* const* from = reinterpret_cast<const uint8_t* const*>(rows);
#if ROW_VECTORS
    const bool vector = offeredPaths().ssse3;
#endif
    py::gil_scoped_release released;
    const size_t count = size_t(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = from[y];
        uint8_t* out = rowOf(*bitmap, y);
        if (bpp == 8) {
            memcpy(out, in, count);
        } else if (bpp == 24) {
            size_t x = 0;
#if ROW_VECTORS
            if (vector) x = narrowPixels(in, count, out);
#endif
            for (in += 4 * x, out += 3 * x; x < count; ++x, in += 4, out += 3) memcpy(out, in, 3);
        } else {
            size_t x = 0;
            for (; x + 8 <= count; x += 8) out[x / 8] = packedByte(in + x);
            if (x < count) {
                uint8_t last[8] = {};
                memcpy(last, in + x, count - x);
                out[x / 8] = packedByte(last);
            }
        }
    }
    return Pixels{std::move(bitmap)};
}

// A memory file of the kernel's over a Python buffer (read in place, which is
// held until the file is closed), over an open descriptor of the caller's
// (read in place, never reopened), or empty for writing.
class MemoryFile {
public:
    // Over the descriptor, which stays the caller's, open while this is; None where the system has no such files.
    static std::unique_ptr<MemoryFile> overDescriptor(int32_t descriptor) {
        auto file = std::unique_ptr<MemoryFile>(new MemoryFile(Empty{}));
        char name[KERNEL_MEMORY_NAME_SIZE];
        if (!kernelMemoryCreateOverDescriptor(descriptor, name, sizeof name)) return nullptr;
        file->name_ = name;
        return file;
    }

    // An empty one, made without the GIL.
    MemoryFile() { create(nullptr, 0); }
    explicit MemoryFile(const py::object& data) {
        if (data.is_none()) {
            create(nullptr, 0);
            return;
        }
        view_ = std::make_unique<py::buffer_info>(py::reinterpret_borrow<py::buffer>(data).request());
        size_t size = size_t(view_->size) * size_t(view_->itemsize);
        if (size > KERNEL_FILE_LIMIT) throw Failure{0, "more bytes than any PCX or DCX file holds"};
        create(view_->ptr, size);
    }
    ~MemoryFile() { close(); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& name() const { return name_; }

    // The file's bytes as they are now, lent until the next write or the close.
    py::memoryview contents() const {
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
        if (name_.empty() || !kernelMemoryView(name_.c_str(), &bytes, &size))
            throw py::value_error("the memory file is closed");
        return py::memoryview::from_memory(static_cast<const void*>(bytes), ssize_t(size));
    }

    void close() {
        if (!name_.empty()) kernelMemoryRemove(name_.c_str());
        name_.clear();
        view_.reset();
    }

    // The file's bytes as a page's for writePageFile: a plain PCX file's whole is its page.
    PageBytes whole() const {
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
        kernelMemoryView(name_.c_str(), &bytes, &size);
        return PageBytes{name_, ByteRange{0, size}};
    }

private:
    struct Empty {};
    explicit MemoryFile(Empty) {}

    void create(const void* bytes, size_t size) {
        char name[KERNEL_MEMORY_NAME_SIZE];
        if (!kernelMemoryCreate(bytes, uint32_t(size), name, sizeof name)) fail(FLT_ERR_NO_MEMORY);
        name_ = name;
    }

    std::string name_;
    std::unique_ptr<py::buffer_info> view_;
};

// A page of a PCX or DCX file to be copied as its bytes (pageCopies), which
// saves and edits take in place of an image.
struct PageCopy {
    PageBytes bytes;
};

// Pages of the file at path (numbers from 1), each as (PageCopy, its depth:
// bits a plane times planes, as its header says, its first listing as
// firstListingOf gives it). Refused: a file that is no longer PCX or DCX, a
// page it does not have, and a page outside its page data, which has no bytes
// to copy. A page that a save at bitsPerPixel recodes (a depth not its own;
// 0 keeps every page's) is not decoded here: its copy is not taken, and its
// decoding for the save checks it. A memory file's page stays its name's:
// the caller keeps the file until the copy is written.
py::list pageCopies(const std::string& path, const std::vector<int32_t>& numbers, int32_t bitsPerPixel) {
    FileLayout layout;
    std::vector<int32_t> first;
    bool inspected;
    int error;
    {
        py::gil_scoped_release released;
        errno = 0;
        inspected = inspectFile(path, &layout, nullptr, DEFAULT_MAX_PIXELS, [&](const PageLayout& page) {
            return bitsPerPixel != 0 && bitsPerPixel != headerDepth(page.header);
        });
        error = errno;
        if (inspected) first = firstListings(path);
    }
    if (!inspected) throw Failure{0, layout.problem, error, HostResult::System};
    if (layout.kind == FileKind::Foreign) fail(FLT_ERR_FORMAT);
    py::list copies;
    for (int32_t number : numbers) {
        if (number < 1 || size_t(number) > layout.pages.size()) fail(FLT_ERR_PAGE_RANGE);
        const PageLayout& page = layout.pages[size_t(number) - 1];
        PageCopy copy;
        std::string problem;
        if (!copyablePageBytes(path, page, &copy.bytes, &problem))
            throw Failure{FLT_ERR_FORMAT, problem, 0, HostResult::Format};
        copies.append(py::make_tuple(copy, headerDepth(page.header), firstListingOf(first, number)));
    }
    return copies;
}

// What a save or an edit is given: images (tuples as bitmapOf takes them)
// and pages' copies, in order. An item is the one or the other: its bitmap,
// or (bitmap null) its bytes. One image given many times (a page listed many
// times, decoded once) is one bitmap.
struct Items {
    std::vector<Bitmap> owned;
    std::vector<const KernelBitmap*> bitmaps;
    std::vector<PageBytes> copies;
    bool anyCopy = false;
    bool repeated = false;  // an image given again

    explicit Items(const py::list& items) {
        if (items.size() == 0) throw Failure{0, "no images to save"};
        std::map<PyObject*, const KernelBitmap*> given;
        for (const py::handle& item : items) {
            const bool copy = py::isinstance<PageCopy>(item);
            anyCopy = anyCopy || copy;
            copies.push_back(copy ? item.cast<const PageCopy&>().bytes : PageBytes{});
            if (copy) {
                bitmaps.push_back(nullptr);
                continue;
            }
            auto again = given.find(item.ptr());
            repeated = repeated || again != given.end();
            if (again == given.end()) {
                owned.push_back(bitmapOf(item.cast<py::tuple>()));
                again = given.emplace(item.ptr(), owned.back().get()).first;
            }
            bitmaps.push_back(again->second);
        }
    }
    // The images, refused before any work when a header cannot hold one at the depth it is saved at.
    std::vector<const KernelBitmap*> images(const SaveOptions& save) const {
        std::vector<const KernelBitmap*> images;
        for (const KernelBitmap* bitmap : bitmaps)
            if (bitmap) images.push_back(bitmap);
        refuseUnfit(images, save);
        return images;
    }
    // Written as pages' bytes (itemBytes), so that a copy is copied and an
    // image given many times is saved once and stored once.
    bool asBytes() const { return anyCopy || repeated; }
};

// Every item as a page's bytes, for writePageFile: each image saved on its
// own as a plain PCX file in a memory file of `saved`. Pure C++, for calls
// without the GIL; false (outcome set) when the filter fails.
bool itemBytes(const Items& items, const SaveOptions& save, std::vector<std::unique_ptr<MemoryFile>>* saved,
               std::vector<PageBytes>* pages, EditOutcome* outcome) {
    // An image given many times is saved once, its bytes stored once and listed as often.
    std::map<const KernelBitmap*, PageBytes> savedAs;
    for (size_t i = 0; i < items.bitmaps.size(); ++i) {
        if (!items.bitmaps[i]) {
            pages->push_back(items.copies[i]);
            continue;
        }
        if (auto again = savedAs.find(items.bitmaps[i]); again != savedAs.end()) {
            pages->push_back(again->second);
            continue;
        }
        saved->emplace_back(new MemoryFile);
        SaveOptions page = save;
        page.placement = Placement::NewFile;
        if (page.bitsPerPixel == 0) page.bitsPerPixel = defaultSaveDepth(*items.bitmaps[i]);
        errno = 0;
        int32_t result = savePage(saved->back()->name(), *items.bitmaps[i], page);
        if (result != FLT_SUCCESS) return failedWriting(outcome, result, errno);
        pages->push_back(saved->back()->whole());
        savedAs.emplace(items.bitmaps[i], pages->back());
    }
    return true;
}

// Where a page lies and what its header says: (begin, end, the palette
// source's name, what makes the page unreadable or "", what that is about:
// "window" (one the signed fields make empty), "layout" (rows without a
// layout the filter builds) or "page" (no page header there), where its
// 256-colour palette block starts or -1). A page whose plane lines are too
// narrow for its window, with no bytes at all or too few, is readable here:
// that damage is its load's to refuse. Without countRows nothing of the
// page's coded bytes is read, and a palette block behind the rows where
// padding hides it from the filter (AfterRows) is not looked for.
py::tuple pageStart(const std::string& path, int32_t page, bool countRows) {
    PageScan scan;
    std::string problem;
    bool found;
    {
        py::gil_scoped_release released;
        found = scanPage(path, page, &scan, &problem, countRows);
    }
    if (!found) throw Failure{0, problem};
    if (scan.damage == PageDamage::NoLoad && !narrowLineProblem(scan.header).empty()) scan.problem.clear();
    const char* about = scan.problem.empty()                     ? ""
                        : scan.damage == PageDamage::EmptyWindow ? "window"
                        : scan.damage == PageDamage::NoLoad      ? "layout"
                                                                 : "page";
    return py::make_tuple(scan.range.begin, scan.range.end, paletteSourceName(scan.palette), scan.problem, about,
                          paletteBlockStart(scan));
}

// The items as a new file in the empty memory file `name`, each page's bytes
// copied (images saved first, see itemBytes). Pure C++, for calls without
// the GIL; false (outcome set) on a failure.
bool copyItemsAs(const std::string& name, const Items& given, const SaveOptions& save, bool dcx, EditOutcome* outcome) {
    std::vector<std::unique_ptr<MemoryFile>> saved;
    std::vector<PageBytes> pages;
    if (!itemBytes(given, save, &saved, &pages, outcome)) return false;
    KernelFile out = kernelOpen(name.c_str(), KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE);
    if (out == KERNEL_NO_FILE) {
        outcome->result = FLT_ERR_NO_MEMORY;
        outcome->problem = resultLine(outcome->result);
        return false;
    }
    bool done = writePageFile(pages, dcx, Output::kernel(out), &outcome->problem);
    // The writes reach the memory file whole only once its handle is closed.
    if (kernelClose(out) != 0 && done) {
        outcome->problem = systemReason();
        done = false;
    }
    return done;
}

// The items as a new PCX file (one page, unless dcx) or DCX file in a memory
// file, which the caller writes where it is wanted: images alone, each given
// once, saved through the filter; pages' copies (with any images among them)
// and an image given many times through writePageFile.
std::unique_ptr<MemoryFile> saveMemory(const py::list& items, int32_t bitsPerPixel, const std::string& dither,
                                       bool dcx) {
    Items given(items);
    SaveOptions save = saveOptions(bitsPerPixel, dither);
    const std::vector<const KernelBitmap*> images = given.images(save);
    auto file = std::make_unique<MemoryFile>();
    EditOutcome outcome;
    bool done;
    {
        py::gil_scoped_release released;
        done = given.asBytes() ? copyItemsAs(file->name(), given, save, dcx, &outcome)
                               : savePagesInto(file->name(), images, save, dcx, &outcome);
    }
    if (!done) fail(outcome);
    return file;
}

// Every page of a PCX or DCX file converted (the host's convertFile): to one
// document when to is the extension of a document format, such as pdf or
// tiff (destinations one name), or else to one image per page (destinations
// a name for each, the format by its extension). Returns the file's pages.
int32_t convertPages(const std::string& path, const std::vector<std::string>& destinations, const std::string& to,
                     int jpegQuality, uint64_t maxPixels) {
    py::gil_scoped_release released;
    const FileFormat* format = fileFormatWithExtension(to);
    FileConversion conversion;
    conversion.outputs = destinations;
    conversion.document = format != nullptr ? format->document : nullptr;
    conversion.jpegQuality = jpegQuality;
    conversion.maxPixels = maxPixels;
    ConversionOutcome outcome;
    if (pcxhost::convertFile(path, conversion, &outcome)) return outcome.pages;
    if (outcome.refusedPage != 0) refuseUnloadable(outcome.refused, outcome.refusedPage, false);
    if (outcome.result != FLT_SUCCESS) fail(outcome.result);
    throw Failure{0, outcome.problem, outcome.error, outcome.kind};
}

// The items as a new file (a PCX file of one page unless dcx, else a DCX
// file), through a pending file; refused over a file with other hard links
// or one this user may not write, unless force. Images alone are saved
// through the filter (writePages), pages' copies with any images among them
// copied as their bytes (writePageCopies), as pcxtool's save does.
int32_t saveNew(const std::string& path, const py::list& items, int32_t bitsPerPixel, const std::string& dither,
                bool dcx, bool force) {
    Items given(items);
    SaveOptions save = saveOptions(bitsPerPixel, dither);
    const std::vector<const KernelBitmap*> images = given.images(save);
    Target target;
    std::string problem;
    EditOutcome outcome;
    std::vector<std::unique_ptr<MemoryFile>> saved;
    std::vector<PageBytes> pages;
    bool done;
    {
        py::gil_scoped_release released;
        HostFailure failure;
        done = findTarget(path, &target, &problem, &failure) &&
               (failure.kind = overwriteRefusal(target, force, &problem)) == HostResult::Success;
        if (!done) {
            outcome.kind = failure.kind;
            outcome.error = failure.kind == HostResult::System ? failure.error : hostResultEntry(failure.kind).error;
            outcome.problem = problem;
        } else if (!given.asBytes()) {
            done = writePages(target, images, save, dcx, &outcome);
        } else if (itemBytes(given, save, &saved, &pages, &outcome)) {
            errno = 0;
            done = writePageCopies(target, pages, dcx, &outcome.problem);
            // A failed write of the copies is a call's, its errno as it left it.
            if (!done) {
                outcome.kind = HostResult::System;
                outcome.error = errno;
            }
            outcome.pages = int32_t(pages.size());
        } else {
            done = false;
        }
    }
    if (!done) fail(outcome);
    return outcome.pages;
}

const Placement PLACEMENTS[] = {Placement::Append, Placement::Insert, Placement::Replace};

// An edit in place by an image (editSave) or a page's copy (editCopyPages,
// as pcxtool's save of a PCX or DCX file's page); placement 0 append, 1
// insert before page, 2 replace page. Returns the file's pages after it.
int32_t editPage(const std::string& path, const py::object& item, int32_t placement, int32_t page, int32_t bitsPerPixel,
                 const std::string& dither, bool force) {
    if (placement < 0 || placement >= int32_t(std::size(PLACEMENTS))) throw Failure{0, "no such placement"};
    py::list items;
    items.append(item);
    Items given(items);
    SaveOptions save = saveOptions(bitsPerPixel, dither);
    const std::vector<const KernelBitmap*> images = given.images(save);
    save.placement = PLACEMENTS[placement];
    save.page = page;
    EditOutcome outcome;
    bool done;
    {
        py::gil_scoped_release released;
        done = given.anyCopy ? editCopyPages(path, given.copies, save.placement, page, force, &outcome)
                             : editSave(path, images, save, force, &outcome);
    }
    if (!done) fail(outcome);
    return outcome.pages;
}

int32_t removePage(const std::string& path, int32_t page, bool force) {
    EditOutcome outcome;
    bool done;
    {
        py::gil_scoped_release released;
        done = editDelete(path, page, force, &outcome);
    }
    if (!done) fail(outcome);
    return outcome.pages;
}

py::tuple compact(const std::string& path, bool force) {
    EditOutcome outcome;
    bool done;
    {
        py::gil_scoped_release released;
        done = editCompact(path, force, &outcome);
    }
    if (!done) fail(outcome);
    return py::make_tuple(outcome.compaction.before, outcome.compaction.after);
}

// The host's table of image and document formats, in its order: (extension,
// the format's name, written as an image, written as a document of pages,
// coded as JPEG at a quality given).
py::tuple fileFormatTable() {
    py::list formats;
    for (const FileFormat& format : fileFormats())
        formats.append(py::make_tuple(format.extension, format.name, format.image != 0, format.document != nullptr,
                                      format.jpegQuality));
    return py::tuple(formats);
}

// A table's rows as (name, number, text): the filter's result codes (the
// number its value), the host library's kinds of failure (the errno it
// stands for), whose names error_for takes.
#define PCX_TABLE_ROW(name, number, text) rows.append(py::make_tuple(#name, number, text));
py::list resultCodes() {
    py::list rows;
    FLT_RESULT_CODES(PCX_TABLE_ROW)
    return rows;
}
py::list hostResults() {
    py::list rows;
    HOST_RESULT_KINDS(PCX_TABLE_ROW)
    return rows;
}
#undef PCX_TABLE_ROW

}  // namespace

PYBIND11_MODULE(_pcxfilter, module) {
    module.doc() = "The pcxfilter host library; use the pcxfilter package rather than this module.";
    // The filter is loaded now, so that a missing one fails the import rather than a later call.
    std::string problem;
    if (openFilter(&problem) == nullptr) throw py::import_error(problem);
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const Failure& failure) {
            const HostResult kind = failure.kind != HostResult::Success ? failure.kind
                                    : failure.code != 0                 ? HostResult::Filter
                                                                        : HostResult::File;
            py::object error = py::module_::import("pcxfilter.errors")
                                   .attr("error_for")(failure.code, py::bytes(failure.text), failure.error,
                                                      hostResultEntry(kind).name);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        }
    });
    py::class_<Pixels>(module, "Pixels", py::buffer_protocol()).def_buffer([](Pixels& pixels) {
        if (!pixels.bitmap) throw py::value_error("the pixels went to a save");
        const BitmapHandle& handle = pixels.bitmap->handle;
        return py::buffer_info(pixels.bitmap->pixels, ssize_t(handle.bytesPerLine) * handle.height, true);
    });
    py::class_<PageCopy>(module, "PageCopy", "A page of a PCX or DCX file, to be copied as its bytes");
    py::class_<MemoryFile>(module, "MemoryFile", "A memory file of the kernel's: over a buffer, or empty")
        .def(py::init<const py::object&>(), py::arg("data") = py::none())
        .def_static("over_descriptor", &MemoryFile::overDescriptor, py::arg("descriptor"))
        .def_property_readonly("name", &MemoryFile::name)
        .def("contents", &MemoryFile::contents)
        .def("close", &MemoryFile::close);
    module.attr("MEMORY_PREFIX") = KERNEL_MEMORY_PREFIX;
    module.attr("MAX_PIXELS") = DEFAULT_MAX_PIXELS;
    module.attr("MAX_SIDE") = MAX_PAGE_SIDE;
    module.attr("MAX_DPI") = MAX_RESOLUTION;
    module.attr("FORMATS") = fileFormatTable();
    module.attr("PCX_MARKER") = FORMAT_NUMBERS.pcxMarker;
    module.attr("PCX_HEADER_SIZE") = FORMAT_NUMBERS.pcxHeaderSize;
    module.attr("TRAILING_PALETTE_SIZE") = FORMAT_NUMBERS.trailingPaletteSize;
    module.attr("DCX_MAGIC") = FORMAT_NUMBERS.dcxMagic;
    module.attr("DCX_DIRECTORY_SIZE") = FORMAT_NUMBERS.dcxDirectorySize;
    module.def("unpack_rows", &unpackRows, py::arg("pixels"), py::arg("rows"), py::arg("mode"));
    py::class_<HandedDescription>(module, "Description", "A page's description, for the page's load to take");
    module.def("load_into", &loadInto, py::arg("path"), py::arg("page"), py::arg("damaged"), py::arg("rows"),
               py::arg("mode"), py::arg("width"), py::arg("height"), py::arg("description") = nullptr);
    module.def("pil_start", &pilStart, py::arg("path"), py::arg("page"), py::arg("max_pixels"));
    module.def("pack_rows", &packRows, py::arg("rows"), py::arg("mode"), py::arg("width"), py::arg("height"));
    module.def("page_start", &pageStart, py::arg("path"), py::arg("page"), py::arg("count_rows"));
    module.def("save_memory", &saveMemory, py::arg("images"), py::arg("bpp"), py::arg("dither"), py::arg("dcx"));
    module.def("result_codes", &resultCodes, "(name, value, text) of every result code of the filter");
    module.def("host_results", &hostResults, "(name, errno, text) of every kind of the host library's failures");
    module.def("page_count", &pageCount, py::arg("path"));
    module.def("count_described", &countDescribed, py::arg("path"));
    module.def(
        "new_file_is_dcx",
        [](const std::string& name, size_t pages) { return newFileKind(name, pages) == FileKind::Dcx; },
        py::arg("name"), py::arg("pages"));
    module.def("one_page_name_problem", &onePageNameProblem, py::arg("name"), py::arg("pages"));
    module.def("image_format_named", &imageFormatNamed, py::arg("name"));
    module.def(
        "output_identity",
        [](const std::string& path) {
            FileIdentity identity = identityOf(path);
            return py::make_tuple(std::get<0>(identity), std::get<1>(identity), py::bytes(std::get<2>(identity)));
        },
        py::arg("path"));
    module.def(
        "expand_pattern",
        [](const std::string& text, const std::string& path, int32_t page) {
            OutputPattern pattern;
            if (!parsePattern(text, &pattern)) throw py::value_error("not an output pattern of the host's");
            return py::bytes(expandPattern(pattern, path, page));
        },
        py::arg("pattern"), py::arg("path"), py::arg("page"));
    module.def("info", &info, py::arg("path"), py::arg("page"));
    module.def("describe", &describe, py::arg("path"), py::arg("page"), py::arg("description") = nullptr);
    module.def("header_palette", &headerPalette, py::arg("path"), py::arg("page"));
    module.def("load", &load, py::arg("path"), py::arg("page"), py::arg("max_pixels"), py::arg("damaged"));
    module.def("convert_file", &convertPages, py::arg("path"), py::arg("destinations"), py::arg("to"),
               py::arg("jpeg_quality"), py::arg("max_pixels"));
    module.def("page_copies", &pageCopies, py::arg("path"), py::arg("numbers"), py::arg("bpp"));
    module.def("save_new", &saveNew, py::arg("path"), py::arg("images"), py::arg("bpp"), py::arg("dither"),
               py::arg("dcx"), py::arg("force"));
    module.def("edit_page", &editPage, py::arg("path"), py::arg("image"), py::arg("placement"), py::arg("page"),
               py::arg("bpp"), py::arg("dither"), py::arg("force"));
    module.def("delete_page", &removePage, py::arg("path"), py::arg("page"), py::arg("force"));
    module.def("compact", &compact, py::arg("path"), py::arg("force"));
}
