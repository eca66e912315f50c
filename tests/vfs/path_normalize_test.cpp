#include "vfs/path_normalize.h"

#include "core/text.h"
#include "hook/api_hook.h"
#include "vfs/file_layer_state.h"
#include "vfs/path_normalize_general.h"

#include "original_recorder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <cwctype>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zempa {
namespace {

constexpr size_t kWhole = static_cast<size_t>(-1);

// Base folders the rows run against.
constexpr const wchar_t* G = LR"(c:\game)";
constexpr const wchar_t* GameData = LR"(c:\game\data)";
constexpr const wchar_t* OtherDrive = LR"(d:\game)";
constexpr const wchar_t* Work = LR"(d:\work)";
constexpr const wchar_t* Share = LR"(\\server\share\game)";
constexpr const wchar_t* Prefixed = LR"(\\?\c:\game)";
constexpr const wchar_t* DriveRoot = LR"(c:\)";

// Sets BaseDir and CurrentDir for one case, with relative names resolving
// against CurrentDir as when the current-directory replacements keep it, and
// puts the previous values back.
class DirsScope {
public:
    DirsScope(const wchar_t* base, const wchar_t* current)
        : savedBase_(BaseDir), savedCurrent_(CurrentDir), savedInstalled_(CurrentDirectoryHooksInstalled) {
        BaseDir = base;
        CurrentDir = current;
        CurrentDirectoryHooksInstalled = true;
    }
    ~DirsScope() {
        BaseDir = savedBase_;
        CurrentDir = savedCurrent_;
        CurrentDirectoryHooksInstalled = savedInstalled_;
    }
    DirsScope(const DirsScope&) = delete;
    DirsScope& operator=(const DirsScope&) = delete;

private:
    std::wstring savedBase_;
    std::wstring savedCurrent_;
    bool savedInstalled_;
};

struct PathCase {
    const wchar_t* Input;
    const wchar_t* Base;
    const wchar_t* Current;
    const wchar_t* Key;
    const wchar_t* FullPath;
    size_t Length = kWhole; // characters of Input passed; kWhole = up to its terminator
};

TEST(NormalizeGamePathTest, PathTable) {
    const PathCase cases[] = {
        // Relative, absolute, prefixed and server forms against c:\game.
        {LR"(Data\BG.png)", G, G, LR"(data\bg.png)", LR"(c:\game\data\bg.png)"},
        {LR"(C:\Game\data\..\a.txt)", G, G, L"a.txt", LR"(c:\game\a.txt)"},
        {LR"(./data//x.ybn)", G, G, LR"(data\x.ybn)", LR"(c:\game\data\x.ybn)"},
        {LR"(\\?\C:\GAME\a.txt)", G, G, L"a.txt", LR"(\\?\C:\GAME\a.txt)"},
        {LR"(\\?\d:\other\a.txt)", G, G, L"", LR"(\\?\d:\other\a.txt)"},
        {LR"(c:\game)", G, G, L"", LR"(c:\game)"},
        {LR"(c:\gamex\a.txt)", G, G, L"", LR"(c:\gamex\a.txt)"},
        {LR"(d:\game\a.txt)", G, G, L"", LR"(d:\game\a.txt)"},
        {LR"(\data\a.txt)", G, G, L"", LR"(c:\data\a.txt)"},
        {LR"(\\server\share\a.txt)", G, G, L"", LR"(\\server\share\a.txt)"},
        {LR"(\\?\)", G, G, L"", LR"(\\?\)"},

        // Nothing given: a null pointer, an empty text, a text with length 0.
        {nullptr, G, G, L"", L"", 0},
        {L"", G, G, L"", L""},
        {LR"(data\a.txt)", G, G, L"", L"", 0},
        // Only the given length counts; no terminator is needed.
        {LR"(data\a.txt|junk)", G, G, LR"(data\a.txt)", LR"(c:\game\data\a.txt)", 10},

        // Only A to Z fold; letters beyond them, and '@' and '[' around them, stay.
        {L"DATA\\\u00C4b.TXT", G, G, L"data\\\u00C4b.txt", L"c:\\game\\data\\\u00C4b.txt"},
        {L"\u0414\u00C9\\@AZ[.TXT", G, G, L"\u0414\u00C9\\@az[.txt", L"c:\\game\\\u0414\u00C9\\@az[.txt"},

        // Drive-relative: on the drive of the current directory it resolves
        // against it; on another drive it stays drive-relative.
        {LR"(C:Foo\Bar)", G, G, LR"(foo\bar)", LR"(c:\game\foo\bar)"},
        {L"c:foo", G, GameData, LR"(data\foo)", LR"(c:\game\data\foo)"},
        {L"c:foo", OtherDrive, OtherDrive, L"", L"c:foo"},
        {L"c:", G, G, L"", LR"(c:\game\)"},
        {LR"(d:..\)", G, G, L"", L"d:.."},

        // Root-relative: either slash takes the drive of the current directory.
        {LR"(\Game\Data\a.txt)", G, Work, L"", LR"(d:\game\data\a.txt)"},
        {LR"(\Game\Data\a.txt)", G, GameData, LR"(data\a.txt)", LR"(c:\game\data\a.txt)"},
        {L"/game/data/a.txt", G, Work, L"", LR"(d:\game\data\a.txt)"},
        {L"/game/a.txt", G, G, L"a.txt", LR"(c:\game\a.txt)"},
        {LR"(\)", G, G, L"", LR"(c:\)"},
        {LR"(\\)", G, G, L"", LR"(c:\)"},
        {LR"(DATA/Sub\\File.TXT)", G, G, LR"(data\sub\file.txt)", LR"(c:\game\data\sub\file.txt)"},

        // Relative paths follow the file layer's current directory.
        {L"BG.png", G, GameData, LR"(data\bg.png)", LR"(c:\game\data\bg.png)"},
        {LR"(..\a.txt)", G, GameData, L"a.txt", LR"(c:\game\a.txt)"},

        // Dot and dot-dot segments; nothing lies above a root directory.
        {LR"(c:\..\..\Game\a.txt)", G, G, L"a.txt", LR"(c:\game\a.txt)"},
        {LR"(..\..\..\x)", G, G, L"", LR"(c:\x)"},
        {LR"(data\..)", G, G, L"", LR"(c:\game\)"},
        {L".", G, G, L"", LR"(c:\game\)"},
        {LR"(a\..\..\)", G, G, L"", LR"(c:\)"},
        {LR"(data\.\x\.)", G, G, LR"(data\x\)", LR"(c:\game\data\x\)"},
        // Three dots are a name like any other.
        {LR"(...\a.txt)", G, G, LR"(...\a.txt)", LR"(c:\game\...\a.txt)"},

        // A relative name of a DOS device is the system's to resolve: the
        // device, not a file in the current directory.
        {L"NUL", G, G, L"", L"NUL"},
        {LR"(data\Con.txt)", G, G, L"", LR"(data\Con.txt)"},
        {L"c:aux ", G, G, L"", L"c:aux "},
        {L"com7:", G, G, L"", L"com7:"},
        {L"conout$", G, G, L"", L"conout$"},
        {L"com0", G, G, L"com0", LR"(c:\game\com0)"},
        {L"nulx", G, G, L"nulx", LR"(c:\game\nulx)"},

        // Trailing separators stay (one of them).
        {LR"(Data\)", G, G, LR"(data\)", LR"(c:\game\data\)"},
        {LR"(c:\game\\)", G, G, L"", LR"(c:\game\)"},

        // Device prefixes, and the long-path prefix written with slashes
        // (which the system normalises too): dropped for paths in the base
        // folder.
        {LR"(\\.\C:\Game\a.txt)", G, G, L"a.txt", LR"(c:\game\a.txt)"},
        {L"//?/C:/Game/Data/a.txt", G, G, LR"(data\a.txt)", LR"(c:\game\data\a.txt)"},
        {L"//./C:/Game/x/../a.txt", G, G, L"a.txt", LR"(c:\game\a.txt)"},
        // \\?\ and \??\ names are taken as they stand: the real API gets the
        // caller's text, and only a name that needs no folding is an entry.
        {LR"(\??\C:\Game\a.txt)", G, G, L"a.txt", LR"(\??\C:\Game\a.txt)"},
        {LR"(\\?\c:\game)", G, G, L"", LR"(\\?\c:\game)"},
        {LR"(\\?\c:\game\data\)", G, G, LR"(data\)", LR"(\\?\c:\game\data\)"},
        {LR"(\\?\C:\Game\x\..\a.txt)", G, G, L"", LR"(\\?\C:\Game\x\..\a.txt)"},
        {LR"(\\?\C:\Game\.\a.txt)", G, G, L"", LR"(\\?\C:\Game\.\a.txt)"},
        {L"\\\\?\\C:\\Game/a.txt", G, G, L"", L"\\\\?\\C:\\Game/a.txt"},
        {LR"(\\?\C:\Game\\a.txt)", G, G, L"", LR"(\\?\C:\Game\\a.txt)"},
        {LR"(\??\c:\game\..\game\a.txt)", G, G, L"", LR"(\??\c:\game\..\game\a.txt)"},
        // Beside the base folder on its own drive the caller's prefix stays.
        {LR"(\\?\c:\other\a.txt)", G, G, L"", LR"(\\?\c:\other\a.txt)"},
        {LR"(\\?\UNC\Server\Share\a.txt)", G, G, L"", LR"(\\?\UNC\Server\Share\a.txt)"},
        {LR"(\\.\PIPE\Name)", G, G, L"", LR"(\\.\pipe\name)"},
        // Made only of backslashes, '?' and '.'.
        {LR"(\\.\)", G, G, L"", LR"(\\.\)"},
        {LR"(\\?\..)", G, G, L"", LR"(\\?\..)"},
        {LR"(\\.\..)", G, G, L"", LR"(\\.\)"},
        {LR"(\\..)", G, G, L"", LR"(\\..)"},

        // Server names.
        {L"//Server/Share/x", G, G, L"", LR"(\\server\share\x)"},
        {LR"(\\server\share\..\..\x)", G, G, L"", LR"(\\server\x)"},

        // A base folder on a server share.
        {LR"(Data\A.txt)", Share, Share, LR"(data\a.txt)", LR"(\\server\share\game\data\a.txt)"},
        {LR"(\\Server\Share\Game\B.txt)", Share, Share, L"b.txt", LR"(\\server\share\game\b.txt)"},
        {LR"(\\server\share\other\b.txt)", Share, Share, L"", LR"(\\server\share\other\b.txt)"},
        // A name starting with a slash lands on the share, as on a drive.
        {LR"(\data\x)", Share, Share, L"", LR"(\\server\share\data\x)"},
        {LR"(\Game\C.txt)", Share, Share, L"c.txt", LR"(\\server\share\game\c.txt)"},

        // A base folder given with the \\?\ prefix.
        {L"A.txt", Prefixed, Prefixed, L"a.txt", LR"(\\?\c:\game\a.txt)"},
        {LR"(c:\game\a.txt)", Prefixed, Prefixed, L"", LR"(c:\game\a.txt)"},
        {LR"(\\?\C:\Game\a.txt)", Prefixed, Prefixed, L"a.txt", LR"(\\?\C:\Game\a.txt)"},
        {LR"(\Game\B.txt)", Prefixed, Prefixed, L"b.txt", LR"(\\?\c:\game\b.txt)"},

        // The base folder is a drive root.
        {LR"(Data\a.txt)", DriveRoot, DriveRoot, LR"(data\a.txt)", LR"(c:\data\a.txt)"},
        {LR"(c:\)", DriveRoot, DriveRoot, L"", LR"(c:\)"},
    };

    for (size_t i = 0; i < std::size(cases); ++i) {
        const PathCase& c = cases[i];
        const size_t length = c.Length != kWhole ? c.Length : std::wcslen(c.Input);
        SCOPED_TRACE(testing::Message() << "row " << i << ", base " << testing::PrintToString(std::wstring(c.Base))
                                        << ", current " << testing::PrintToString(std::wstring(c.Current)));
        DirsScope dirs(c.Base, c.Current);
        const NormalizedPath result = NormalizeGamePath(c.Input, length);
        EXPECT_EQ(result.Key(), c.Key);
        EXPECT_EQ(result.FullPath(), c.FullPath);
    }
}

// Key and FullPath share one buffer, held in the object up to MAX_PATH and
// on the heap beyond; copies and moves must carry both views along, and
// FullPath stays terminated for the real API.
TEST(NormalizeGamePathTest, CopiesAndMovesKeepBothStrings) {
    DirsScope dirs(G, G);
    const std::wstring longName(300, L'N');
    const std::wstring longLower(300, L'n');
    struct Case {
        std::wstring Input;
        std::wstring Key;
        std::wstring FullPath;
    };
    const Case cases[] = {
        {LR"(Data\BG.png)", LR"(data\bg.png)", LR"(c:\game\data\bg.png)"},
        // A Key that is not the tail of FullPath.
        {LR"(\\?\C:\GAME\a.txt)", L"a.txt", LR"(\\?\C:\GAME\a.txt)"},
        {LR"(d:\other\a.txt)", L"", LR"(d:\other\a.txt)"},
        // Past MAX_PATH, by the shortcut and by the general rules.
        {L"data\\" + longName, L"data\\" + longLower, L"c:\\game\\data\\" + longLower},
        {L"data\\.\\" + longName, L"data\\" + longLower, L"c:\\game\\data\\" + longLower},
        {L"\\\\?\\C:\\Game\\" + longName, longLower, L"\\\\?\\C:\\Game\\" + longName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Input));
        NormalizedPath original = NormalizeGamePath(c.Input);
        const NormalizedPath copy = original;
        NormalizedPath assigned{L"stale", L"x:\\stale"};
        assigned = copy;
        const NormalizedPath moved = std::move(original);
        NormalizedPath moveAssigned(std::wstring(400, L'k'), std::wstring(400, L'f'));
        moveAssigned = NormalizedPath(moved);
        const NormalizedPath* const results[] = {&copy, &assigned, &moved, &moveAssigned};
        for (const NormalizedPath* path : results) {
            EXPECT_EQ(std::wstring(path->Key()), c.Key);
            EXPECT_EQ(std::wstring(path->FullPath()), c.FullPath);
            EXPECT_EQ(std::wstring(path->FullPathText()), c.FullPath);
        }
        EXPECT_EQ(std::wstring(original.FullPathText()), L"");
        EXPECT_TRUE(original.Key().empty());
    }
}

// The shortcut must agree with the general rules wherever it answers.
// Folder settings: equal, inside, beside, above, on another drive, a drive
// root, and forms the shortcut leaves to the general rules.
struct DirsSetting {
    const wchar_t* Base;
    const wchar_t* Current;
    bool ShortcutExpected; // some corpus paths take the shortcut, or none
};

// Only a BaseDir of the form "x:\" or "x:\name\...\name" (backslashes, plain
// names) lets the shortcut answer; beside it the CurrentDir matters only to
// relative paths.
constexpr DirsSetting kDirsSettings[] = {
    {LR"(a:\b)", LR"(a:\b)", true},
    {LR"(a:\b)", LR"(a:\b\a)", true},
    {LR"(a:\b)", LR"(a:\a)", true},
    {LR"(a:\b)", LR"(a:\)", true},
    {LR"(a:\b)", LR"(b:\b)", true},
    {LR"(a:\b)", LR"(a:\b\.\a)", true},
    {LR"(a:\b)", LR"(a:\b\\a)", true},
    {LR"(a:\b)", L"a:\\b/a", true},
    {LR"(a:\b)", L"a:\\b\\a/b", true},
    {L"a:\\b/a", L"a:\\b/a", false},
    {LR"(a:\b)", L"", true},
    {LR"(a:\)", LR"(a:\)", true},
    {LR"(a:\)", LR"(a:\b)", true},
    {LR"(a:\)", LR"(a:\b\a)", true},
    {LR"(a:\b\)", LR"(a:\b\)", false},
    {LR"(A:\B)", LR"(A:\B\a)", true},
    {LR"(c:\game)", LR"(c:\game\data)", true},
    {LR"(c:\game)", LR"(c:\gamex)", true},
    {LR"(\\server\share\x)", LR"(\\server\share\x)", false},
    {LR"(\\server\share\x)", LR"(a:\b)", false},
    {LR"(\\?\a:\b)", LR"(\\?\a:\b)", false},
    {L"a:", L"a:", false},
};

// Every text up to `maxLength` units over a small alphabet holding every
// character the grammar cares about.
void AddExhaustive(std::vector<std::wstring>& corpus, size_t maxLength) {
    constexpr std::wstring_view alphabet = LR"(aB\/.:?)";
    std::vector<size_t> digits;
    for (size_t length = 1; length <= maxLength; ++length) {
        digits.assign(length, 0);
        for (;;) {
            std::wstring text(length, L' ');
            for (size_t i = 0; i < length; ++i) text[i] = alphabet[digits[i]];
            corpus.push_back(std::move(text));
            size_t i = 0;
            while (i < length && ++digits[i] == alphabet.size()) digits[i++] = 0;
            if (i == length) break;
        }
    }
}

// Longer texts; letters outweigh the rest so that names are often plain and
// the shortcut gets its share, and backslashes outweigh slashes.
void AddRandom(std::vector<std::wstring>& corpus, std::mt19937& random, size_t count) {
    constexpr std::wstring_view alphabet = LR"(abBxG.txt\\\/:?.)";
    std::uniform_int_distribution<size_t> length(7, 40);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (size_t n = 0; n < count; ++n) {
        std::wstring text(length(random), L' ');
        for (wchar_t& unit : text) unit = alphabet[pick(random)];
        corpus.push_back(std::move(text));
    }
}

// Every prefix of `folder` with endings that land inside, on, beside and
// above it, each in mixed case and with mixed slash kinds, bare and behind
// the long-path and device prefixes.
void AddFromFolder(std::vector<std::wstring>& corpus, std::mt19937& random, std::wstring_view folder) {
    constexpr const wchar_t* endings[] = {
        L"", LR"(\)", L"/", LR"(\a)", L"/a", LR"(\a\B.txt)", L"x", LR"(x\a)", LR"(\..\b)", LR"(\.\a)", LR"(\\a)",
        LR"(\a\)", LR"(\a:b)", LR"(\...\a)", L"/A/b/c.TXT",
    };
    constexpr const wchar_t* prefixes[] = {L"", LR"(\\?\)", L"//?/", LR"(\\.\)", LR"(\??\)"};
    std::bernoulli_distribution coin(0.5);
    for (size_t cut = 0; cut <= folder.size(); ++cut) {
        for (const wchar_t* ending : endings) {
            for (const wchar_t* prefix : prefixes) {
                const std::wstring plain = std::wstring(prefix) + std::wstring(folder.substr(0, cut)) + ending;
                corpus.push_back(plain);
                std::wstring mixed = plain;
                for (wchar_t& unit : mixed) {
                    if (!coin(random)) continue;
                    if (unit == L'\\')
                        unit = L'/';
                    else if (unit == L'/')
                        unit = L'\\';
                    else if (std::iswlower(unit))
                        unit = static_cast<wchar_t>(std::towupper(unit));
                }
                corpus.push_back(std::move(mixed));
            }
        }
    }
}

TEST(NormalizeGamePathTest, ShortcutMatchesGeneralRules) {
    std::vector<std::wstring> shared;
    AddExhaustive(shared, 6);
    std::mt19937 random(20240601);
    AddRandom(shared, random, 20000);

    for (const DirsSetting& setting : kDirsSettings) {
        SCOPED_TRACE(testing::Message() << "base " << testing::PrintToString(std::wstring(setting.Base))
                                        << ", current " << testing::PrintToString(std::wstring(setting.Current)));
        DirsScope dirs(setting.Base, setting.Current);
        std::vector<std::wstring> corpus = shared;
        AddFromFolder(corpus, random, setting.Base);
        AddFromFolder(corpus, random, setting.Current);

        size_t shortcuts = 0;
        int mismatches = 0;
        for (const std::wstring& path : corpus) {
            const NormalizedPath general = detail::NormalizeGamePathGeneral(path, CurrentDir.Value());
            NormalizedPath fast;
            if (!detail::NormalizeGamePathFast(path, CurrentDir.Value(), fast)) continue;
            ++shortcuts;
            if (fast.Key() == general.Key() && fast.FullPath() == general.FullPath()) continue;
            ADD_FAILURE() << "path " << testing::PrintToString(path) << ": shortcut gives Key "
                          << testing::PrintToString(std::wstring(fast.Key())) << ", FullPath "
                          << testing::PrintToString(std::wstring(fast.FullPath())) << "; general rules give Key "
                          << testing::PrintToString(std::wstring(general.Key())) << ", FullPath "
                          << testing::PrintToString(std::wstring(general.FullPath()));
            if (++mismatches == 20) break;
        }
        if (setting.ShortcutExpected)
            EXPECT_GT(shortcuts, 0u);
        else
            EXPECT_EQ(shortcuts, 0u);
    }
}

// The shapes games use take the shortcut (and agree with the general rules).
TEST(NormalizeGamePathTest, CommonShapesTakeShortcut) {
    struct ShortcutCase {
        const wchar_t* Input;
        const wchar_t* Base;
        const wchar_t* Current;
    };
    const ShortcutCase cases[] = {
        {LR"(data\real.bin)", G, G},
        {L"Data/BG.png", G, G},
        {L"BG.png", G, GameData},
        {LR"(Data\BG.png)", DriveRoot, DriveRoot},
        {LR"(C:\Game\Data\BG.png)", G, G},
        {L"c:/game/a.txt", G, GameData},
        {LR"(c:\game)", G, G},
        {LR"(d:\other\a.txt)", G, G},
        {L"save.dat", G, Work},
        {LR"(game\a.txt)", G, DriveRoot},
        {LR"(c:\windows\fonts\msgothic.ttc)", G, G},
    };
    for (const ShortcutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "path " << testing::PrintToString(std::wstring(c.Input)) << ", base "
                                        << testing::PrintToString(std::wstring(c.Base)) << ", current "
                                        << testing::PrintToString(std::wstring(c.Current)));
        DirsScope dirs(c.Base, c.Current);
        NormalizedPath fast;
        ASSERT_TRUE(detail::NormalizeGamePathFast(c.Input, CurrentDir.Value(), fast));
        const NormalizedPath general = detail::NormalizeGamePathGeneral(c.Input, CurrentDir.Value());
        EXPECT_EQ(fast.Key(), general.Key());
        EXPECT_EQ(fast.FullPath(), general.FullPath());
    }
}

struct RelativeCase {
    const wchar_t* Base;
    const wchar_t* Path;
    const wchar_t* Expected;
};

TEST(MakeRelativeToBaseDirTest, LexicalRelativeForms) {
    const RelativeCase cases[] = {
        {G, LR"(c:\game\a\b)", LR"(a\b)"},
        {G, LR"(c:\game)", L"."},
        {G, LR"(c:\game\)", L"."},
        {G, LR"(c:\)", L".."},
        {G, LR"(c:\gamex\a)", LR"(..\gamex\a)"},
        {GameData, LR"(c:\other\x)", LR"(..\..\other\x)"},
        {G, LR"(c:\game\data\)", LR"(data\)"},
        {LR"(c:\game\)", LR"(c:\game\a)", L"a"},
        {LR"(c:\game\.)", LR"(c:\game\a)", L"a"},
        {LR"(c:\game\x\..)", LR"(c:\game\)", L"."},
        // Slash kinds of the root directory do not matter.
        {G, LR"(c:/game/a)", L"a"},
        // Lexical only: the path is not normalised, and names compare exactly.
        {G, LR"(c:\game\..\x)", LR"(..\x)"},
        {G, LR"(c:\Game\a)", LR"(..\Game\a)"},
        // No relative form.
        {G, LR"(d:\game)", L""},
        {G, LR"(game\a)", L""},
        {G, L"c:game", L""},
        {G, L"", L""},
        {G, LR"(c:\game\d:x)", L""},
        {LR"(c:\game\..\..)", LR"(c:\x)", L""},
        // \\?\ with a drive is cut only when both sides carry it.
        {G, LR"(\\?\c:\game\a.txt)", L""},
        {Prefixed, LR"(\\?\c:\game\a.txt)", L"a.txt"},
        {Prefixed, LR"(\\?\c:\game)", L"."},
        {Prefixed, LR"(c:\game\a.txt)", L""},
        {Prefixed, L"//?/c:/game/a.txt", L""},
        {Prefixed, LR"(\\?\C:\game\a.txt)", L""},
        {Prefixed, LR"(\\?\c:\game\d:\x)", L""},
    };

    for (size_t i = 0; i < std::size(cases); ++i) {
        const RelativeCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ", base " << testing::PrintToString(std::wstring(c.Base))
                                        << ", path " << testing::PrintToString(std::wstring(c.Path)));
        DirsScope dirs(c.Base, c.Base);
        EXPECT_EQ(MakeRelativeToBaseDir(c.Path), c.Expected);
    }
}

// The ANSI form converts in the process's ANSI code page; the test prefix
// runs with Windows-1252.
TEST(NormalizeGamePathATest, ConvertsFromAnsiCodePage) {
    ASSERT_EQ(GetACP(), 1252u) << "the rows below are Windows-1252 bytes";
    DirsScope dirs(G, G);

    const std::string upper = "DATA\\\xC4" "b.TXT"; // 0xC4 = U+00C4
    NormalizedPath result = NormalizeGamePathA(upper.data(), upper.size());
    EXPECT_EQ(result.Key(), L"data\\\u00C4b.txt");
    EXPECT_EQ(result.FullPath(), L"c:\\game\\data\\\u00C4b.txt");

    // 0x80 is the euro sign in 1252, not a C1 control as in Latin-1.
    const std::string euro = "\\\\?\\C:\\Game\\\x80.TXT";
    result = NormalizeGamePathA(euro.data(), euro.size());
    EXPECT_EQ(result.Key(), L"\u20AC.txt");
    EXPECT_EQ(result.FullPath(), L"\\\\?\\C:\\Game\\\u20AC.TXT");

    const std::string longer = "data\\a.txtJUNK";
    result = NormalizeGamePathA(longer.data(), 10);
    EXPECT_EQ(result.Key(), L"data\\a.txt");

    const char* const nothing[] = {nullptr, "", "abc"};
    for (const char* text : nothing) {
        result = NormalizeGamePathA(text, 0);
        EXPECT_EQ(result.Key(), L"");
        EXPECT_EQ(result.FullPath(), L"");
    }
}

// Until the current-directory replacements keep CurrentDir, nothing tells
// this layer where the process has moved: relative and root-relative names
// follow the real current directory of the moment, pack keys included.
TEST(NormalizeGamePathTest, RelativeNamesFollowRealCurrentDirectoryWithoutItsReplacements) {
    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    test::TempDir game(L"zpathgame");
    test::TempDir elsewhere(L"zpathother");
    fs::create_directories(game / L"Data" / L"Sub");
    const std::wstring base = ToLowerAscii(game.Path().wstring());
    const std::wstring other = ToLowerAscii(elsewhere.Path().wstring());
    DirsScope dirs(base.c_str(), base.c_str());
    CurrentDirectoryHooksInstalled = false;

    struct Case {
        fs::path Current;
        std::wstring Input;
        std::wstring Key;
        std::wstring FullPath;
    };
    const std::wstring drive = base.substr(0, 2);
    const Case cases[] = {
        {game.Path(), L"Data\\A.txt", L"data\\a.txt", base + L"\\data\\a.txt"},
        {game / L"Data" / L"Sub", L"B.txt", L"data\\sub\\b.txt", base + L"\\data\\sub\\b.txt"},
        {game / L"Data" / L"Sub", L"..\\..\\C.txt", L"c.txt", base + L"\\c.txt"},
        {game / L"Data", drive + L"x.txt", L"data\\x.txt", base + L"\\data\\x.txt"},
        {elsewhere.Path(), L"rel.txt", L"", other + L"\\rel.txt"},
        {elsewhere.Path(), L"..\\" + game.Path().filename().wstring() + L"\\a.txt", L"a.txt", base + L"\\a.txt"},
        // Another drive: the real directory's drive is used.
        {L"z:\\", L"\\Windows\\X.dll", L"", L"z:\\windows\\x.dll"},
        {L"z:\\", L"/tmp/x", L"", L"z:\\tmp\\x"},
        {L"z:\\", L"rel.txt", L"", L"z:\\rel.txt"},
        // Absolute names do not depend on it.
        {elsewhere.Path(), (game / L"A.TXT").wstring(), L"a.txt", base + L"\\a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "in " << c.Current << ": " << testing::PrintToString(c.Input));
        ASSERT_TRUE(SetCurrentDirectoryW(c.Current.c_str())) << GetLastError();
        const NormalizedPath result = NormalizeGamePath(c.Input);
        EXPECT_EQ(result.Key(), c.Key);
        EXPECT_EQ(result.FullPath(), c.FullPath);
    }
    // Once the replacements keep it, CurrentDir counts instead.
    CurrentDirectoryHooksInstalled = true;
    EXPECT_EQ(NormalizeGamePath(L"a.txt").Key(), L"a.txt");
    fs::current_path(previous);
}

// After SetFileApisToOEM the system reads narrow names in the OEM code page
// (437 in the test prefix), and so does the narrow form here.
TEST(NormalizeGamePathATest, ConvertsFromOemCodePageAfterSetFileApisToOem) {
    ASSERT_EQ(GetOEMCP(), 437u) << "the row below is a code page 437 byte";
    DirsScope dirs(G, G);
    const std::string name = "data\\x\x82.txt"; // U+00E9 in 437, U+201A in 1252
    SetFileApisToOEM();
    const NormalizedPath oem = NormalizeGamePathA(name.data(), name.size());
    SetFileApisToANSI();
    const NormalizedPath ansi = NormalizeGamePathA(name.data(), name.size());
    EXPECT_EQ(oem.Key(), L"data\\x\u00E9.txt");
    EXPECT_EQ(ansi.Key(), L"data\\x\u201A.txt");
}

struct ConversionCall {
    UINT CodePage;
    DWORD Flags;
    int Length;
    bool HasOutput;
    int Size;
};
std::vector<ConversionCall> ConversionCalls;

int WINAPI RecordingMultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR out, int size) {
    ConversionCalls.push_back({codePage, flags, length, out != nullptr, size});
    return test::RealTarget(api::MultiByteToWideChar)(codePage, flags, text, length, out, size);
}

int WINAPI RejectingMultiByteToWideChar(UINT codePage, DWORD flags, LPCCH, int length, LPWSTR out, int size) {
    ConversionCalls.push_back({codePage, flags, length, out != nullptr, size});
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
}


// Through the real function (whatever hooks are installed): a size query in
// the ANSI code page with flags 0, then a conversion of exactly that size.
TEST(NormalizeGamePathATest, ConvertsThroughOriginalSlot) {
    DirsScope dirs(G, G);
    ConversionCalls.clear();
    NormalizedPath result;
    {
        test::OriginalSwap swap(api::MultiByteToWideChar, &RecordingMultiByteToWideChar);
        result = NormalizeGamePathA("Data\\A.txt", 10);
    }
    EXPECT_EQ(result.Key(), L"data\\a.txt");
    ASSERT_EQ(ConversionCalls.size(), 2u);
    for (const ConversionCall& call : ConversionCalls) {
        EXPECT_EQ(call.CodePage, static_cast<UINT>(CP_ACP));
        EXPECT_EQ(call.Flags, 0u);
        EXPECT_EQ(call.Length, 10);
    }
    EXPECT_FALSE(ConversionCalls[0].HasOutput);
    EXPECT_EQ(ConversionCalls[0].Size, 0);
    EXPECT_TRUE(ConversionCalls[1].HasOutput);
    EXPECT_EQ(ConversionCalls[1].Size, 10);
}

// A text the conversion rejects (required length 0) normalises as empty.
TEST(NormalizeGamePathATest, RejectedConversionGivesEmptyPaths) {
    DirsScope dirs(G, G);
    ConversionCalls.clear();
    NormalizedPath result{L"stale", L"stale"};
    {
        test::OriginalSwap swap(api::MultiByteToWideChar, &RejectingMultiByteToWideChar);
        result = NormalizeGamePathA("data\\a.txt", 10);
    }
    EXPECT_EQ(result.Key(), L"");
    EXPECT_EQ(result.FullPath(), L"");
    ASSERT_EQ(ConversionCalls.size(), 1u);
    EXPECT_FALSE(ConversionCalls[0].HasOutput);
}

} // namespace
} // namespace zempa
