#include "file_read.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#if defined(_WIN32)

bool file_open(const char* path, open_file* file) {
  // Sharing everything: a file another program has open, even for writing
  // or deleting, is still read as it stands. A directory fails to open here.
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return false;
  }
  file->handle = reinterpret_cast<intptr_t>(h);
  return true;
}

int32_t file_read(open_file file, unsigned char* buffer, uint32_t size) {
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), buffer, size, &got, nullptr)) return -1;
  return static_cast<int32_t>(got);
}

void file_close(open_file file) { CloseHandle(reinterpret_cast<HANDLE>(file.handle)); }

#else

bool file_open(const char* path, open_file* file) {
  // Non-blocking, so that opening a FIFO cannot wait for a writer; it is
  // refused below like any other file that is not a regular one.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  file->handle = fd;
  return true;
}

int32_t file_read(open_file file, unsigned char* buffer, uint32_t size) {
  for (;;) {
    ssize_t got = read(static_cast<int>(file.handle), buffer, size);
    if (got >= 0) return static_cast<int32_t>(got);
    if (errno != EINTR) return -1;
  }
}

void file_close(open_file file) { close(static_cast<int>(file.handle)); }

#endif
