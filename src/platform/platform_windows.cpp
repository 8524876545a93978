// Windows side of the platform layer. The program works in UTF-8; UTF-16
// appears only here, at the edge, for names and for console text.
#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring to_wide(const char* utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

std::string to_utf8(const wchar_t* wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

bool stdout_is_console()
{
    DWORD mode = 0;
    static const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    return console;
}

}  // namespace

struct startup_info {
    int new_mode;
};
// The C runtime's own argument parser, which expands wildcards on request.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              startup_info* info);

void platform_arguments(int* argc, char*** argv)
{
    // Output bytes are written exactly as the program forms them: "\n" stays
    // one byte, in a file as on the console.
    _setmode(_fileno(stdout), _O_BINARY);

    int count = 0;
    wchar_t** wide_argv = nullptr;
    wchar_t** wide_env = nullptr;
    startup_info info = {0};
    if (__wgetmainargs(&count, &wide_argv, &wide_env, 1, &info) != 0)
        return;  // keep what the start-up gave
    static std::vector<std::string> strings;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i)
        strings.push_back(to_utf8(wide_argv[i]));
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    *argc = count;
    *argv = pointers.data();
}

void console_set_colour(unsigned attribute)
{
    std::fflush(stdout);
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attribute));
}

void console_write(const char* text, std::size_t length)
{
    const std::string utf8(text, length);
    const std::wstring wide = to_wide(utf8.c_str());
    if (stdout_is_console()) {
        // The wide interface reads right whatever the console's code page.
        std::fflush(stdout);
        DWORD written = 0;
        WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide.data(), static_cast<DWORD>(wide.size()),
                      &written, nullptr);
        return;
    }
    const int size = WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string shift_jis(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), shift_jis.data(), size,
                        nullptr, nullptr);
    std::fwrite(shift_jis.data(), 1, shift_jis.size(), stdout);
}

bool path_exists(const char* path)
{
    // Attributes come from the entry itself, a link included, whatever it is.
    return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::uint64_t path_size(const char* path)
{
    struct _stati64 status;
    if (_wstati64(to_wide(path).c_str(), &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::FILE* open_for_reading(const char* path)
{
    return _wfopen(to_wide(path).c_str(), L"rb");
}

std::FILE* create_exclusive(const char* path)
{
    const int fd = _wopen(to_wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr)
        _close(fd);
    return stream;
}
