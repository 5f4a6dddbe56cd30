// The operating system's file calls under one set of names, for the
// kernels that read and write files through them (the stand-in kernel and
// the benchmark's plain one): the C runtime's on Windows, POSIX elsewhere.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#define osOpen _open
#define osClose _close
#define osRead _read
#define osWrite _write
#define osSeek _lseeki64
typedef long long SysOffset;
enum { SYS_BINARY = _O_BINARY, SYS_CREATE_PERMISSION = _S_IREAD | _S_IWRITE };
#else
#include <unistd.h>
#define osOpen open
#define osClose close
#define osRead read
#define osWrite write
#define osSeek lseek
typedef off_t SysOffset;
enum { SYS_BINARY = 0, SYS_CREATE_PERMISSION = 0644 };
#endif
