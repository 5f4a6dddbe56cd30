// Status lines and failures, each file's held until the files before it are
// reported; file names in JSON.
#include <stdarg.h>

#include <nlohmann/json.hpp>

#include "host/edit/edit.h"
#include "host/operations/filter_host.h"
#include "tool.h"

namespace pcxtool {

// Turns messages into text and sends them either straight to a stream or into the report of the
// file the current thread works on. The pointer is thread-local, so threads working side by side
// each fill their own report. Formatted status lines and failures all pass through emit, while
// usage errors are printed directly.
thread_local Report* currentReport = nullptr;

void emit(FILE* stream, const std::string& text) {
    if (currentReport != nullptr)
        (stream == stdout ? currentReport->out : currentReport->err) += text;
    else
        fputs(text.c_str(), stream);
}

namespace {

std::string formatted(const char* format, va_list args) {
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    // The extra byte is for the terminating zero, which falls on the string's own terminator. An
    // empty result or a formatting error (negative length) leaves the text empty.
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace

void emitf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(stream, formatted(format, args));
    va_end(args);
}

void status(const CommonOptions& common, const char* format, ...) {
    if (common.quiet) return;
    va_list args;
    va_start(args, format);
    emit(common.statusTo, formatted(format, args));
    va_end(args);
}

int failed(const std::string& operation, const std::string& subject, int32_t code) {
    return failedWith(operation, subject, resultLine(code));
}

int failedWith(const std::string& operation, const std::string& subject, const std::string& text) {
    emitf(stderr, "pcxtool %s: %s: %s\n", operation.c_str(), subject.c_str(), text.c_str());
    return EXIT_FAILED;
}

int usage(const std::string& command, const std::string& text) {
    fprintf(stderr, "pcxtool %s: %s (see 'pcxtool %s --help')\n", command.c_str(), text.c_str(), command.c_str());
    return EXIT_USAGE;
}

std::string pageSubject(const std::string& file, int32_t page) { return file + " page " + std::to_string(page); }

std::string counted(uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string depthText(int32_t bitsPerPixel) {
    return std::to_string(bitsPerPixel) + (bitsPerPixel == 1 ? " bit" : " bits") + " per pixel";
}

namespace {

// The bytes of a file name, for a name that is not text.
std::string hexOf(const std::string& bytes) {
    std::string hex;
    char pair[3];
    // Unsigned, so that byte 0xe9 gives "e9" and is not sign-extended to "ffffffe9".
    for (unsigned char c : bytes) {
        snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

bool isUtf8(const std::string& text) {
    try {
        // dump's default error handler is strict and throws type_error on invalid UTF-8; the text
        // it makes is dropped.
        nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

}  // namespace

nlohmann::ordered_json fileObject(const std::string& name) {
    nlohmann::ordered_json object = {{"file", name}};
    if (!isUtf8(name)) object["fileNameHex"] = hexOf(name);
    return object;
}

std::string jsonText(const nlohmann::ordered_json& document) {
    // Invalid UTF-8 becomes U+FFFD instead of throwing, which loses the original bytes;
    // fileNameHex keeps them for file names.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace pcxtool
