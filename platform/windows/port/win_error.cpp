/*
 * Maps a Windows error code to the errno value the engine uses by a linear search of a fixed table
 * of pairs. The first matching pair wins, and any code missing from the table becomes EIO.
 */
#include "platform/windows/port/win_error.h"

#include <windows.h>

#include <cerrno>

namespace qv {

int errnoOf(uint32_t e) {
    struct Pair {
        DWORD win;
        int err;
    };
    // Several Windows codes share one errno: sharing and lock violations both read as EACCES, and
    // a missing file, path, drive or network path all read as ENOENT.
    static constexpr Pair table[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},     {ERROR_PATH_NOT_FOUND, ENOENT},     {ERROR_INVALID_DRIVE, ENOENT},
        {ERROR_BAD_NETPATH, ENOENT},        {ERROR_FILE_EXISTS, EEXIST},        {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_ACCESS_DENIED, EACCES},      {ERROR_SHARING_VIOLATION, EACCES},  {ERROR_LOCK_VIOLATION, EACCES},
        {ERROR_WRITE_PROTECT, EROFS},       {ERROR_DISK_FULL, ENOSPC},          {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_INVALID_NAME, EINVAL},       {ERROR_BAD_PATHNAME, EINVAL},       {ERROR_INVALID_PARAMETER, EINVAL},
        {ERROR_DIRECTORY, ENOTDIR},         {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},   {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_CANT_RESOLVE_FILENAME, ELOOP}, {ERROR_NOT_ENOUGH_MEMORY, ENOMEM}, {ERROR_OUTOFMEMORY, ENOMEM},
        {ERROR_INVALID_HANDLE, EBADF},      {ERROR_NOT_READY, ENXIO},           {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    };
    for (const Pair& p : table)
        if (p.win == e) return p.err;
    return EIO;
}

}  // namespace qv
