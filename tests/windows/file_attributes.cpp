// For the tests only: the attributes of a file as a Windows program, or
// Explorer, reads them.
//
//   file_attributes FILE [hide]
//
// Prints the attributes that GetFileAttributesW gives for FILE, in hex with
// a line feed ("0x20\n"). With "hide", first adds the hidden attribute to
// FILE's own: a test's probe of whether its folder keeps that attribute at
// all (under Wine, a file system without extended attributes does not).
// Exits 0 once it printed them, 2 when they could not be read or set, 3 on
// wrong arguments.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if ((argc != 2 && argc != 3) || (argc == 3 && lstrcmpW(argv[2], L"hide") != 0))
        return 3;
    DWORD attributes = GetFileAttributesW(argv[1]);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 2;
    if (argc == 3) {
        // "Normal" stands only alone.
        const DWORD hidden = (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_HIDDEN;
        if (!SetFileAttributesW(argv[1], hidden))
            return 2;
        attributes = GetFileAttributesW(argv[1]);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return 2;
    }
    return std::wprintf(L"0x%lx\n", static_cast<unsigned long>(attributes)) > 0 ? 0 : 2;
}
