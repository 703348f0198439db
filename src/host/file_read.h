// Reading a file for the file form: opened for reading only, shared with
// every other opener, and only when it is a file on a disk, so that no call
// can wait on a device or a pipe.
#pragma once

#include <cstdint>

struct open_file {
  intptr_t handle;
};

// False, with nothing left open, when the path names no readable disk file
// (missing, a directory, no permission, locked, a device or a pipe, or a
// file that says it is empty and is not, as those of /proc).
bool file_open(const char* path, open_file* file);
// The same for a path in UTF-8, the text of the runtime's UTF-8 editions:
// false as well when it is not well-formed UTF-8 (utf8.h). Windows opens it
// by its UTF-16 name, as those editions open their own files; elsewhere the
// bytes are the name.
bool file_open_utf8(const char* path, open_file* file);
// Reads up to `size` bytes: the count read, 0 at the end, -1 on a failure.
int32_t file_read(open_file file, unsigned char* buffer, uint32_t size);
void file_close(open_file file);
