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

// spdlog takes wide file names only when built for them; otherwise the name
// goes through the ANSI code page, as the narrow C runtime expects it.
template <class FileName = spdlog::filename_t>
FileName ToSpdlogFileName(const std::wstring& fileName) {
    if constexpr (std::is_same_v<FileName, std::wstring>) {
        return fileName;
    } else {
        if (fileName.empty()) return {};
        int size = WideCharToMultiByte(CP_ACP, 0, fileName.data(), static_cast<int>(fileName.size()), nullptr, 0,
                                       nullptr, nullptr);
        if (size <= 0) return {};
        std::string narrow(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_ACP, 0, fileName.data(), static_cast<int>(fileName.size()), narrow.data(), size,
                            nullptr, nullptr);
        return narrow;
    }
}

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
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(ToSpdlogFileName(fileName), LogFileMaxSize,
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
