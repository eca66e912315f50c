// The library must load on Windows 7 SP1: the system loader refuses a DLL
// with a single import it cannot bind, before any of our boxes could say why.
// Every function newer than that is looked up at run time instead.

#include "pe_image.h"
#include "test_support.h"
#include "windows7_exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace zempa::test {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return lower;
}

// DLL names compare without case, function names with it, as the loader does.
bool OnWindows7Sp1(std::string_view dll, std::string_view function) {
    static const auto exports = [] {
        std::map<std::string, std::set<std::string, std::less<>>, std::less<>> table;
        for (const Windows7DllExports& entry : Windows7Sp1Exports) {
            std::istringstream names{std::string(entry.Names)};
            auto& set = table[std::string(entry.Dll)];
            for (std::string name; names >> name;) set.insert(name);
        }
        return table;
    }();
    const auto found = exports.find(Lower(dll));
    return found != exports.end() && found->second.contains(function);
}

TEST(Windows7ImportsTest, EveryImportOfTheLibraryExistsOnWindows7Sp1) {
    const PeImage image(BinDir() / L"winmm.dll");
    ASSERT_FALSE(image.Imports().empty());
    std::string missing;
    for (const PeImport& import : image.Imports()) {
        // An import by ordinal cannot be checked by name; none is expected.
        if (import.Name.empty() || !OnWindows7Sp1(import.Dll, import.Name)) {
            missing += "  " + import.Dll + "!" +
                       (import.Name.empty() ? "#" + std::to_string(import.Ordinal.value_or(0)) : import.Name) + "\n";
        }
    }
    EXPECT_TRUE(missing.empty()) << "imports that Windows 7 SP1 lacks or that are not yet checked (resolve newer "
                                    "functions at run time; add checked ones to windows7_exports.h):\n"
                                 << missing;
}

TEST(Windows7ImportsTest, FunctionsNewerThanWindows7AreRefused) {
    const struct {
        const char* Dll;
        const char* Function;
        bool Present;
    } cases[] = {
        {"KERNEL32.dll", "CloseHandle", true},
        {"kernel32.DLL", "TryAcquireSRWLockExclusive", true}, // new in Windows 7 itself
        {"api-ms-win-core-synch-l1-2-0.dll", "WaitOnAddress", false},
        {"KERNEL32.dll", "WaitOnAddress", false},
        {"KERNEL32.dll", "WakeByAddressSingle", false},
        {"KERNEL32.dll", "SetDefaultDllDirectories", false}, // only with KB2533623
        {"KERNEL32.dll", "AddDllDirectory", false},
        {"KERNEL32.dll", "GetSystemTimePreciseAsFileTime", false},
        {"KERNEL32.dll", "closehandle", false}, // function names keep their case
        {"USER32.dll", "SetProcessDpiAwarenessContext", false},
        {"dcomp.dll", "DCompositionCreateDevice", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Dll) + "!" + c.Function);
        EXPECT_EQ(OnWindows7Sp1(c.Dll, c.Function), c.Present);
    }
}

} // namespace
} // namespace zempa::test
