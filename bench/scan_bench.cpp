// pcxscanbench: how fast the host scans a page's coded bytes before anything
// is decoded (the scan the tool and the Python module run on every page), as
// MB per second of the page up to its rows' end, the median of the runs.
//
//   pcxscanbench [--runs N] FILE...
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/layout/layout.h"

int main(int argc, char** argv) {
    int runs = 21, first = 1;
    if (argc > 2 && strcmp(argv[1], "--runs") == 0) {
        runs = atoi(argv[2]);
        first = 3;
    }
    if (first >= argc || runs < 1) {
        fprintf(stderr, "usage: pcxscanbench [--runs N] FILE...\n");
        return 2;
    }
    for (int f = first; f < argc; ++f) {
        pcxhost::PageScan scan;
        std::string problem;
        std::vector<double> seconds;
        for (int r = 0; r < runs; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const bool scanned = pcxhost::scanPage(argv[f], 1, &scan, &problem);
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (!scanned || scan.damage != pcxhost::PageDamage::None) {
                fprintf(stderr, "%s: %s\n", argv[f], scanned ? scan.problem.c_str() : problem.c_str());
                return 1;
            }
        }
        std::nth_element(seconds.begin(), seconds.begin() + runs / 2, seconds.end());
        const double coded = double(scan.codedEnd - scan.range.begin);
        printf("%-40s %10.0f  bytes to the rows' end %8.0f MB/s\n", argv[f], coded, coded / seconds[runs / 2] / 1e6);
    }
    return 0;
}
