#pragma once
// What one of a process's standard handles is, as the child-process suite and its test child name it.

#include <windows.h>

namespace kestrova::test {

inline const char* standardHandleKind(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return "none";
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        return "char";
    case FILE_TYPE_PIPE:
        return "pipe";
    case FILE_TYPE_DISK:
        return "disk";
    default:
        return "none";
    }
}

} // namespace kestrova::test
