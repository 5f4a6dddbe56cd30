// rowcopy: the copy limit of a load. Reads a file of packed rows through one
// reused block and copies the rows into a freshly allocated image, which is
// what any loader must at least do with the decoded pixels.
//
//   rowcopy RAW ROW_BYTES [BLOCK_BYTES]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: rowcopy RAW ROW_BYTES [BLOCK_BYTES]\n");
        return 2;
    }
    const size_t rowBytes = strtoul(argv[2], nullptr, 10);
    const size_t blockBytes = argc > 3 ? strtoul(argv[3], nullptr, 10) : 65536;
    int file = open(argv[1], O_RDONLY);
    struct stat status {};
    if (file < 0 || fstat(file, &status) != 0 || rowBytes == 0 || blockBytes == 0) {
        fprintf(stderr, "rowcopy: cannot read %s\n", argv[1]);
        return 1;
    }
    const size_t rows = size_t(status.st_size) / rowBytes;

    auto start = std::chrono::steady_clock::now();
    auto* image = static_cast<unsigned char*>(malloc(rows * rowBytes + 1));
    std::vector<unsigned char> block(blockBytes);
    size_t done = 0;
    ssize_t n;
    while (done < rows * rowBytes && (n = read(file, block.data(), block.size())) > 0) {
        size_t take = size_t(n) < rows * rowBytes - done ? size_t(n) : rows * rowBytes - done;
        memcpy(image + done, block.data(), take);
        done += take;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(file);

    // A sum over the image keeps the copy from being optimised away.
    unsigned sum = 0;
    for (size_t i = 0; i < done; i += 4096) sum += image[i];
    printf("copy %s: %zu rows of %zu bytes, %.4f s, %.1f MB/s (check %u)\n", argv[1], rows, rowBytes, seconds,
           double(done) / seconds / 1e6, sum);
    free(image);
    return done == rows * rowBytes ? 0 : 1;
}
