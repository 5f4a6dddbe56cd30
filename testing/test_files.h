// Scratch files for tests and a check that the kernel is left as found.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/kernel_instrumentation.h"
#include "kernel/kernel_memory.h"
#include "testing/byte_kit.h"

// A path in a fresh folder of the running test's own; the folder is removed
// when the test program ends.
std::string scratchPath(const std::string& name);
// An empty memory file of the kernel's, registered until the program ends.
// The calls below take its name as a path.
std::string scratchMemoryFile();
void writeFileBytes(const std::string& path, const Bytes& bytes);
Bytes readFileBytes(const std::string& path);
bool fileExists(const std::string& path);
// Removes the file, so that a big sparse one takes no room after its test.
void removeFile(const std::string& path);

// Resets the kernel's call counts and faults; expectClean() then checks that no
// file the code under test opened and no block it took is left.
class KernelCheck {
public:
    KernelCheck();
    ~KernelCheck();
    KernelCounters counters() const;
    void expectClean() const;

private:
    KernelCounters start_;
};
