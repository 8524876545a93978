// For the tests only: a Windows program that holds a file, as a copy, a
// download or a sync client does, until it is let go.
//
//   hold_open FILE MARKER RELEASE [write|append|lock]
//
// Opens the existing FILE for writing and shares it with nobody; with
// "write", with writers only, so that no reader can open it either; with
// "append", with readers and writers, as a program that appends to a log
// does, so that only a reader that shares it with writers opens it; with
// "lock", opens it for reading, shared with readers, and locks all of it.
// Creates MARKER once it holds the file, and lets it go once RELEASE exists
// or after 60 s, so that a test that never lets it go cannot leave it
// running. Exits 0 after holding the file, 2 when it could not hold FILE or
// create MARKER, 3 on wrong arguments.
#include <windows.h>

namespace {

constexpr DWORD longest_hold_ms = 60000;
constexpr DWORD poll_ms = 50;

bool exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool create_marker(const wchar_t* path)
{
    const HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return marker != INVALID_HANDLE_VALUE && CloseHandle(marker) != 0;
}

HANDLE hold(const wchar_t* path, const wchar_t* mode)
{
    const bool lock = lstrcmpW(mode, L"lock") == 0;
    const DWORD access = lock ? GENERIC_READ : GENERIC_WRITE;
    DWORD share = 0;
    if (lock)
        share = FILE_SHARE_READ;
    else if (lstrcmpW(mode, L"write") == 0)
        share = FILE_SHARE_WRITE;
    else if (lstrcmpW(mode, L"append") == 0)
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE held = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE || !lock)
        return held;
    OVERLAPPED whole = {};
    if (LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        return held;
    CloseHandle(held);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* mode = argc == 5 ? argv[4] : L"";
    const bool known =
        lstrcmpW(mode, L"write") == 0 || lstrcmpW(mode, L"append") == 0 || lstrcmpW(mode, L"lock") == 0;
    if ((argc != 4 && argc != 5) || (argc == 5 && !known))
        return 3;
    const HANDLE held = hold(argv[1], mode);
    if (held == INVALID_HANDLE_VALUE)
        return 2;
    if (!create_marker(argv[2])) {
        CloseHandle(held);
        return 2;
    }
    for (DWORD waited = 0; waited < longest_hold_ms && !exists(argv[3]); waited += poll_ms)
        Sleep(poll_ms);
    CloseHandle(held);
    return 0;
}
