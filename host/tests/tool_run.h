// Running the built pcxtool as a person does, and the files the tests give it.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "../base/bitmap.h"
#include "testing/pixel_checks.h"
#include "testing/test_files.h"

struct ToolRun {
    int status = -1;  // the exit status; -1 when it did not exit
    std::string out, err;
    size_t errLines() const { return static_cast<size_t>(std::count(err.begin(), err.end(), '\n')); }
};

// arg as one word of a shell command.
std::string shellQuoted(const std::string& arg);
// pcxtool run with args, stdin a pipe from a file when one is given, stdout
// captured unless it goes to stdoutTo; a runner (a shell command's first
// words, e.g. setpriv and its options) runs it when given. The timeout only
// keeps a hanging run from stalling the suite. The environment variable
// PCXTOOL_RUNNER, when set, gives words that run pcxtool itself (scripts/memcheck
// runs it under Valgrind).
ToolRun pcxtool(const std::vector<std::string>& args, const std::string& stdinFile = "",
                const std::string& stdoutTo = "", const std::string& runner = "");
// pcxtool started with args, stdout and stderr to the files; its process id.
pid_t startPcxtool(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile);
// The run for a failure message.
std::string describe(const std::vector<std::string>& args, const ToolRun& run);
// A sample image of host/samples.
std::string sample(const char* name);
// Names of the files in the folder of path, so a test sees anything left behind.
std::set<std::string> folderOf(const std::string& path);
// The three-page DCX file of the samples, as the demonstration builds it.
std::string sampleDcx(const std::string& name);
// A small three-page DCX of 8-bit pages with palettes of their own: shades of
// red, green and blue; images gets the PNG files they were saved from.
std::string paletteDcx(const std::string& name, std::vector<std::string>* images);
// Both images read and equal in size and in every pixel's colour (sameColours).
::testing::AssertionResult sameImage(const std::string& a, const std::string& b);

// A shell command's stdout; empty when it fails.
std::string commandOutput(const std::string& command);
// Whether the shell finds a program: for a test that skips, saying so, when
// an independent reader is not installed.
bool haveCommand(const std::string& name);
// Whether /usr/bin/python3 has Pillow.
bool havePillow();
// A frame of an image file (each page of a multi-page TIFF) as Pillow reads
// it: pixels, compression ("group4", "tiff_adobe_deflate"; "None" for a
// format without) and resolution (0 where the file gives none).
struct TiffFrame {
    pcxhost::Bitmap image;
    std::string compression;
    double xdpi = 0, ydpi = 0;
};
// Every frame, in order; empty when Pillow cannot read the file.
std::vector<TiffFrame> pillowFrames(const std::string& tiff);
// An image as netpbm reads it, at 24 bits: the file through netpbm's
// converter for its format, as fileFormats() names it ("PNG", "JPEG",
// "TIFF" (its first page), "BMP", "PNM", and "PCX"), then ppmtoppm. Null when netpbm
// has no converter for the format here or the file does not convert.
pcxhost::Bitmap netpbmImage(const std::string& path, const std::string& format);
// A page of a PDF as poppler draws it at dpi without anti-aliasing
// (pdftoppm), drawn at a multiple of dpi and each pixel sampled at its
// centre; its size is the drawing's, rounded to whole pixels at dpi. Null
// when poppler cannot draw it.
pcxhost::Bitmap popplerDrawn(const std::string& pdf, int page, int dpi);
// A PDF page as poppler sees it: its size in points (pdfinfo) and its one
// image (pdfimages), with that image's encoding ("ccitt", "image", "jpeg").
struct PdfPage {
    double width = 0, height = 0;
    std::string encoding;
    pcxhost::Bitmap image;
};
std::vector<PdfPage> popplerPages(const std::string& pdf);
