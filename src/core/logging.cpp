#include "core/logging.h"

#include <spdlog/sinks/wincolor_sink.h>

#include <windows.h>

#include <cstdio>
#include <type_traits>
#include <vector>

namespace zempa {

std::shared_ptr<spdlog::logger> GlobalLogger;
spdlog::sink_ptr GlobalConsoleSink;
spdlog::sink_ptr GlobalFileSink;

namespace {

// The dependency build enables wide file names, so the path is passed as it is.
static_assert(std::is_same_v<spdlog::filename_t, std::wstring>, "spdlog must be built with wide file names");

// A console of the process's own with the C runtime's standard streams on it.
spdlog::sink_ptr MakeConsoleSink() {
    AllocConsole();
    SetConsoleOutputCP(CP_UTF8);
    FILE* reopened = nullptr;
    freopen_s(&reopened, "CONOUT$", "w", stdout);
    freopen_s(&reopened, "CONOUT$", "w", stderr);
    return std::make_shared<spdlog::sinks::wincolor_stdout_sink_mt>(spdlog::color_mode::automatic);
}

} // namespace

std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> MakeRotatingLogSink(const std::wstring& fileName) {
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(fileName, LogFileMaxSize,
                                                                  LogFileMaxFiles, /*rotate_on_open=*/true);
}

void SetupLogger(const LoggerSettings& settings) {
    if (GlobalLogger) return;

    std::vector<spdlog::sink_ptr> sinks;
    if (settings.Console) {
        GlobalConsoleSink = MakeConsoleSink();
        sinks.push_back(GlobalConsoleSink);
    }
    if (settings.File) {
        GlobalFileSink = MakeRotatingLogSink(settings.FileName);
        sinks.push_back(GlobalFileSink);
    }

    // Not registered with spdlog: the logger is handed out by pointer only.
    GlobalLogger = std::make_shared<spdlog::logger>(GlobalLoggerName, sinks.begin(), sinks.end());
    GlobalLogger->set_level(static_cast<spdlog::level::level_enum>(settings.Level));
    GlobalLogger->set_pattern(LogPattern);
    GlobalLogger->info("Logger initialized");
}

void InitGlobalLogger() {
    SetupLogger(LoggerSettings{
        .Console = false,
        .File = false,
        .Level = spdlog::level::info,
        .FileName = DefaultLogFileName,
    });
}

} // namespace zempa
