// The work over several files and over the pages of one: in parallel,
// reported in input order, with a progress line while it lasts.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tool.h"

namespace pcxtool {

std::atomic<uint64_t> pagesDone{0};

namespace {

// How long the work may run before a progress line shows.
const std::chrono::milliseconds PROGRESS_AFTER{1000}, PROGRESS_EVERY{200};

// Threads for the pages of one file: what the files worked on at once leave
// of -j (the filter keeps nothing between calls, so pages load side by side).
std::atomic<unsigned> pageJobs{1};

unsigned jobsFor(unsigned asked) { return asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency()); }

// work(i) for each i below count on up to `jobs` threads, each item's output
// held in a Report of its own; deliver(report) on the calling thread in the
// order of i, as soon as an item and those before it are done, and waiting()
// at least every PROGRESS_EVERY while items are left.
void inOrder(size_t count, unsigned jobs, const std::function<int(size_t)>& work,
             const std::function<void(Report&)>& deliver, const std::function<void(size_t)>& waiting) {
    std::vector<Report> reports(count);
    std::vector<char> done(count, 0);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, count));
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < count;) {
                Report report;
                currentReport = &report;
                report.status = work(i);
                currentReport = nullptr;
                std::lock_guard<std::mutex> hold(lock);
                reports[i] = std::move(report);
                done[i] = 1;
                finished.notify_one();
            }
        });
    std::unique_lock<std::mutex> hold(lock);
    for (size_t printed = 0; printed < count;) {
        finished.wait_for(hold, PROGRESS_EVERY, [&] { return done[printed] != 0; });
        while (printed < count && done[printed]) {
            Report report = std::move(reports[printed++]);
            hold.unlock();
            deliver(report);
            hold.lock();
        }
        if (printed < count) {
            hold.unlock();
            waiting(printed);
            hold.lock();
        }
    }
    hold.unlock();
    for (std::thread& worker : workers) worker.join();
}

}  // namespace

int forEachPage(size_t count, const std::function<int(size_t)>& work) {
    const unsigned jobs = pageJobs.load();
    int failures = 0;
    if (jobs <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) failures += work(i) != EXIT_OK;
        return failures;
    }
    // Passed on to the caller's output: the report of its file, or the streams.
    inOrder(
        count, jobs, work,
        [&](Report& report) {
            emit(stdout, report.out);
            emit(stderr, report.err);
            failures += report.status != EXIT_OK;
        },
        [](size_t) {});
    return failures;
}

void pagesWorkedOnAtOnce(unsigned jobs) { pageJobs = jobsFor(jobs); }

const PageRunner pagesSideBySide = [](size_t count, const std::function<void(size_t)>& work) {
    forEachPage(count, [&](size_t i) { return work(i), int(EXIT_OK); });
};

int forEachFile(const FilesOptions& options, const std::function<int(size_t)>& work) {
    const size_t count = options.files.size();
    const bool progress = !options.quiet && isatty(STDERR_FILENO);
    // The pages to come, for the progress line only; counted in regular files
    // alone, since opening a pipe to look would take its data from the work.
    uint64_t pagesTotal = 0;
    struct stat status {};
    for (const std::string& file : options.files)
        if (progress && stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            pagesTotal += uint64_t(std::max(readFileStart(file).pageCount, 1));
    const unsigned jobs = jobsFor(options.jobs);
    const unsigned fileJobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(count, 1)));
    pageJobs = std::max(1u, jobs / fileJobs);
    const auto start = std::chrono::steady_clock::now();
    bool shown = false, anyFailed = false;
    auto clearLine = [&] {
        if (shown) fputs("\r\033[K", stderr);
        shown = false;
    };
    inOrder(
        count, fileJobs, work,
        [&](Report& report) {
            clearLine();
            fputs(report.out.c_str(), stdout);
            fflush(stdout);
            fputs(report.err.c_str(), stderr);
            anyFailed |= report.status != EXIT_OK;
        },
        [&](size_t printed) {
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!progress || elapsed * 1000 < PROGRESS_AFTER.count()) return;
            uint64_t pages = pagesDone.load();
            double fraction = pagesTotal > 0 ? double(std::min(pages, pagesTotal)) / double(pagesTotal)
                                             : double(printed) / double(count);
            char left[48] = "";
            if (fraction > 0) snprintf(left, sizeof left, ", about %.0f s left", elapsed * (1 - fraction) / fraction);
            fprintf(stderr, "\r\033[Kfiles %zu of %zu, pages %llu of %llu%s", printed, count,
                    static_cast<unsigned long long>(pages), static_cast<unsigned long long>(pagesTotal), left);
            shown = true;
        });
    clearLine();
    return anyFailed ? EXIT_FAILED : EXIT_OK;
}

int forEachFileInArray(const FilesOptions& options, bool asArray, const std::function<int(size_t)>& work) {
    if (asArray) fputs("[\n", stdout);
    int status = forEachFile(options, [&](size_t i) {
        // Objects of the array are parted by commas; each file's report comes in order.
        if (asArray && i > 0) emit(stdout, ",\n");
        return work(i);
    });
    if (asArray) fputs("]\n", stdout);
    return status;
}

}  // namespace pcxtool
