#include "core/logging.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace zempa {
namespace {

// Each case sets the process-wide logger up afresh and drops it (and the file
// it holds open) afterwards.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        DropLogger();
        GetCurrentDirectoryW(MAX_PATH, previousDir_);
        SetCurrentDirectoryW(dir_.Path().c_str());
    }
    void TearDown() override {
        SetCurrentDirectoryW(previousDir_);
        DropLogger();
    }
    static void DropLogger() {
        GlobalLogger.reset();
        GlobalConsoleSink.reset();
        GlobalFileSink.reset();
    }
    std::string ReadLog(const std::filesystem::path& path) {
        GlobalLogger->flush();
        return test::ReadFile(path);
    }
    bool FolderIsEmpty() const { return std::filesystem::is_empty(dir_.Path()); }

    test::TempDir dir_{L"zempa-logging"};
    wchar_t previousDir_[MAX_PATH] = {};
};

TEST_F(LoggingTest, FileLinesFollowThePattern) {
    SetupLogger({.Console = false, .File = true, .Level = 2, .FileName = L"run.log"});
    ASSERT_NE(GlobalLogger, nullptr);
    EXPECT_EQ(GlobalLogger->name(), "GlobalLogger");
    ASSERT_NE(GlobalFileSink, nullptr);
    EXPECT_EQ(GlobalConsoleSink, nullptr);
    GlobalLogger->warn("disk {} low", "C:");

    const std::regex expected(
        R"(\[\d{2}:\d{2}:\d{2}\.\d{6} GlobalLogger info\] Logger initialized\r?\n)"
        R"(\[\d{2}:\d{2}:\d{2}\.\d{6} GlobalLogger warning\] disk C: low\r?\n)");
    std::string log = ReadLog(dir_ / L"run.log");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(LoggingTest, LevelFiltersMessages) {
    SetupLogger({.Console = false, .File = true, .Level = 3, .FileName = L"warn.log"});
    GlobalLogger->info("hidden info");
    GlobalLogger->debug("hidden debug");
    GlobalLogger->warn("shown warning");
    GlobalLogger->error("shown error");
    std::string log = ReadLog(dir_ / L"warn.log");
    EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
    EXPECT_EQ(log.find("Logger initialized"), std::string::npos) << log;
    EXPECT_NE(log.find("warning] shown warning"), std::string::npos) << log;
    EXPECT_NE(log.find("error] shown error"), std::string::npos) << log;
}

TEST_F(LoggingTest, ExistingLogIsRotatedOnOpen) {
    test::WriteFile(dir_ / L"game.log", "previous run\n");
    SetupLogger({.Console = false, .File = true, .Level = 2, .FileName = L"game.log"});
    EXPECT_EQ(test::ReadFile(dir_ / L"game.1.log"), "previous run\n");
    EXPECT_NE(ReadLog(dir_ / L"game.log").find("Logger initialized"), std::string::npos);
    EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::rotating_file_sink_mt>(GlobalFileSink), nullptr);
}

TEST_F(LoggingTest, SecondSetupChangesNothing) {
    SetupLogger({.Console = false, .File = false, .Level = 4, .FileName = L"first.log"});
    auto first = GlobalLogger;
    SetupLogger({.Console = false, .File = true, .Level = 0, .FileName = L"second.log"});
    EXPECT_EQ(GlobalLogger, first);
    EXPECT_EQ(GlobalLogger->level(), spdlog::level::err);
    EXPECT_EQ(GlobalFileSink, nullptr);
    EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(LoggingTest, BuildSettingsWriteNowhere) {
    HWND consoleBefore = GetConsoleWindow();
    InitGlobalLogger();
    ASSERT_NE(GlobalLogger, nullptr);
    EXPECT_EQ(GlobalLogger->level(), spdlog::level::info);
    EXPECT_TRUE(GlobalLogger->sinks().empty());
    EXPECT_EQ(GlobalConsoleSink, nullptr);
    EXPECT_EQ(GlobalFileSink, nullptr);
    GlobalLogger->error("goes nowhere");
    GlobalLogger->flush();
    EXPECT_TRUE(FolderIsEmpty());
    EXPECT_EQ(GetConsoleWindow(), consoleBefore);

    // The unused file name is relative, 12 characters long and a ".log".
    const std::wstring name = DefaultLogFileName;
    EXPECT_EQ(name.size(), 12u);
    EXPECT_TRUE(name.ends_with(L".log"));
    EXPECT_TRUE(std::filesystem::path(name).is_relative());
}

} // namespace
} // namespace zempa
