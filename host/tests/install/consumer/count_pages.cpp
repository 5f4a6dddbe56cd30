// Prints the number of pages of a PCX or DCX file, through the installed host
// library and filter.
#include <pcxfilter/host/operations/filter_host.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: count_pages FILE\n");
        return 2;
    }
    std::string problem;
    if (openFilter(&problem) == nullptr) {
        fprintf(stderr, "count_pages: %s\n", problem.c_str());
        return 1;
    }
    int32_t pages = 0;
    int32_t result = pcxhost::countPages(argv[1], &pages);
    if (result != FLT_SUCCESS) {
        fprintf(stderr, "%s: %s\n", argv[1], fltResultText(result));
        return 1;
    }
    printf("%d\n", pages);
    return 0;
}
