// The "\\?\" forms the Windows program opens, for every shape of path a user
// or a script can give it. (Windows limits paths without that form to 260
// characters; Wine has no such limit, so this table is where it shows.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/windows_paths.h"

namespace {

std::string long_form(const std::string& path, const std::string& current)
{
    std::string full(longest_windows_path, '\0');
    if (!windows_long_path(path.c_str(), current.c_str(), full.data(), full.size()))
        return "(does not fit)";
    full.resize(std::strlen(full.c_str()));
    return full;
}

TEST(WindowsPaths, EveryShapeGetsItsFullLongForm)
{
    struct path_case {
        const char* path;
        const char* current;
        const char* full;
    };
    const path_case cases[] = {
        // What Explorer passes: a full drive path, kept as it is.
        {"C:\\Users\\me\\plan.xlsx", "D:\\", "\\\\?\\C:\\Users\\me\\plan.xlsx"},
        {"Z:\\tmp\\a b\\機密 🔑.txt", "C:\\", "\\\\?\\Z:\\tmp\\a b\\機密 🔑.txt"},
        // Names that Win32 would rewrite stay byte for byte.
        {"C:\\data\\trail.", "C:\\", "\\\\?\\C:\\data\\trail."},
        {"C:\\data\\trail ", "C:\\", "\\\\?\\C:\\data\\trail "},
        {"NUL", "C:\\data", "\\\\?\\C:\\data\\NUL"},
        {"nul.txt", "C:\\data", "\\\\?\\C:\\data\\nul.txt"},
        // Relative paths, forward slashes, "." and "..".
        {"plan.xlsx", "C:\\Users\\me", "\\\\?\\C:\\Users\\me\\plan.xlsx"},
        {"sub/plan.xlsx", "C:\\Users\\me", "\\\\?\\C:\\Users\\me\\sub\\plan.xlsx"},
        {".\\plan.xlsx", "C:\\Users\\me", "\\\\?\\C:\\Users\\me\\plan.xlsx"},
        {"..\\you\\plan.xlsx", "C:\\Users\\me", "\\\\?\\C:\\Users\\you\\plan.xlsx"},
        {"..\\..\\..\\x", "C:\\Users\\me", "\\\\?\\C:\\x"},
        {"C:/Users/me/./sub/../plan.xlsx", "D:\\", "\\\\?\\C:\\Users\\me\\plan.xlsx"},
        {"C:\\a\\\\b", "D:\\", "\\\\?\\C:\\a\\b"},
        // The current drive's root, and a drive-relative path.
        {"\\data\\plan.xlsx", "E:\\work", "\\\\?\\E:\\data\\plan.xlsx"},
        {"E:plan.xlsx", "E:\\work", "\\\\?\\E:\\work\\plan.xlsx"},
        {"F:plan.xlsx", "E:\\work", "\\\\?\\F:\\plan.xlsx"},
        // Network shares, given or current.
        {"\\\\server\\share\\dir\\plan.xlsx", "C:\\", "\\\\?\\UNC\\server\\share\\dir\\plan.xlsx"},
        {"//server/share/plan.xlsx", "C:\\", "\\\\?\\UNC\\server\\share\\plan.xlsx"},
        {"plan.xlsx", "\\\\server\\share\\dir", "\\\\?\\UNC\\server\\share\\dir\\plan.xlsx"},
        {"..\\..\\plan.xlsx", "\\\\server\\share\\dir", "\\\\?\\UNC\\server\\share\\plan.xlsx"},
        // A current folder that is itself in long form (a run started from a
        // long path).
        {"plan.xlsx", "\\\\?\\C:\\deep\\dir", "\\\\?\\C:\\deep\\dir\\plan.xlsx"},
        {"..\\plan.xlsx", "\\\\?\\C:\\deep\\dir", "\\\\?\\C:\\deep\\plan.xlsx"},
        {"\\data\\plan.xlsx", "\\\\?\\E:\\work", "\\\\?\\E:\\data\\plan.xlsx"},
        {"E:plan.xlsx", "\\\\?\\E:\\work", "\\\\?\\E:\\work\\plan.xlsx"},
        {"plan.xlsx", "\\\\?\\UNC\\server\\share\\dir", "\\\\?\\UNC\\server\\share\\dir\\plan.xlsx"},
        // Already long or a device path: unchanged.
        {"\\\\?\\C:\\data\\trail.", "D:\\", "\\\\?\\C:\\data\\trail."},
        {"\\\\.\\COM1", "D:\\", "\\\\.\\COM1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(long_form(c.path, c.current), c.full) << c.path << " in " << c.current;
}

TEST(WindowsPaths, LongPathsKeepEveryByte)
{
    const std::string folder = "C:\\" + std::string(200, 'f') + "\\" + std::string(200, 'g');
    const std::string name = std::string(240, 'n') + ".txt";
    EXPECT_EQ(long_form(name, folder), "\\\\?\\" + folder + "\\" + name);
}

TEST(WindowsPaths, PathsLongerThanWindowsOpensDoNotFit)
{
    const std::string folder = "C:\\" + std::string(longest_windows_path, 'f');
    EXPECT_EQ(long_form("plan.xlsx", folder), "(does not fit)");
}

}  // namespace
