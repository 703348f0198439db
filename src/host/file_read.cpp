#include "file_read.h"

#include "utf8.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#endif

#if defined(_WIN32)

namespace {

// GetFileType says FILE_TYPE_DISK for a volume (\\.\C:) and a whole drive
// (\\.\PhysicalDrive0) as well, and under Wine for a block device: read
// whole, they take hours. A file is a handle the file system describes as
// one of its files, neither a directory nor a device; Wine has no such
// description for a block device.
bool ordinary_file(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return false;
  // What Wine shows of /proc: files that say they are empty and yet never
  // end (/proc/self/pagemap describes the whole address space). A file that
  // says it is empty must read as empty.
  if (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0) {
    unsigned char probe[16];
    DWORD got = 0;
    if (!ReadFile(h, probe, sizeof probe, &got, nullptr) || got != 0) return false;
  }
  return true;
}

// What either open gives, taken only when it is an ordinary file.
bool take_handle(HANDLE h, open_file* file) {
  if (h == INVALID_HANDLE_VALUE) return false;
  if (!ordinary_file(h)) {
    CloseHandle(h);
    return false;
  }
  file->handle = reinterpret_cast<intptr_t>(h);
  return true;
}

// Sharing everything: a file another program has open, even for writing or
// deleting, is still read as it stands. A directory fails to open here.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool file_open(const char* path, open_file* file) {
  return take_handle(CreateFileA(path, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                     file);
}

// The longest name the wide-character calls take, "\\?\" names included,
// and its NUL: 64 KiB of stack, in this frame only, which has returned
// before the file is read.
constexpr uint32_t WIDE_PATH_UNITS = 32768;

bool file_open_utf8(const char* path, open_file* file) {
  wchar_t wide[WIDE_PATH_UNITS];
  if (utf8_to_utf16(path, wide, WIDE_PATH_UNITS) < 0) return false;
  // As file_open does, by the name's UTF-16 form.
  return take_handle(CreateFileW(wide, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                     file);
}

int32_t file_read(open_file file, unsigned char* buffer, uint32_t size) {
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), buffer, size, &got, nullptr)) return -1;
  return static_cast<int32_t>(got);
}

void file_close(open_file file) { CloseHandle(reinterpret_cast<HANDLE>(file.handle)); }

#else

namespace {

#if defined(__linux__)
// The kernel's own file systems call their entries regular files, but what
// they hold is made up as it is read, whatever size they give: the files of
// /sys say 4096 bytes, /proc/kcore the size of the address space.
bool kernel_made(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case AAFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case RDTGROUP_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case OPENPROM_SUPER_MAGIC:
    case USBDEVICE_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}
#else
bool kernel_made(int) { return false; }
#endif

// A regular file that says it is empty must read as empty: most of /proc
// says so and yet never ends (/proc/self/pagemap describes the whole
// address space), and so may a file system we do not know.
bool ordinary_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || kernel_made(fd)) return false;
  if (st.st_size == 0) {
    unsigned char probe[16];
    ssize_t got;
    while ((got = read(fd, probe, sizeof probe)) < 0 && errno == EINTR) {
    }
    if (got != 0) return false;
  }
  return true;
}

}  // namespace

bool file_open(const char* path, open_file* file) {
  // Non-blocking, so that opening a FIFO cannot wait for a writer; it is
  // refused below like any other file that is not a regular one.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  if (!ordinary_file(fd)) {
    close(fd);
    return false;
  }
  file->handle = fd;
  return true;
}

// The name is the bytes as they are; they are checked all the same, so that
// a name Windows would refuse is refused here too.
bool file_open_utf8(const char* path, open_file* file) {
  return utf8_to_utf16(path, nullptr, 0) >= 0 && file_open(path, file);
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
