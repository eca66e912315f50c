#pragma once
// The process-wide logger. Its settings are fixed in code: it is set up before
// the configuration file is read.

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zempa {

struct LoggerSettings {
    bool Console = false;  // give the process a console and log to it in colour
    bool File = false;     // log to a size-rotating file
    int32_t Level = 2;     // spdlog's numbering: 0 trace ... 2 info ... 6 off
    std::wstring FileName; // used only when File is set
};

// Null until SetupLogger runs; kept, with its outputs, until process exit.
extern std::shared_ptr<spdlog::logger> GlobalLogger;
extern spdlog::sink_ptr GlobalConsoleSink;
extern spdlog::sink_ptr GlobalFileSink;

inline constexpr const char* GlobalLoggerName = "GlobalLogger";
inline constexpr const char* LogPattern = "[%H:%M:%S.%f %^%n %l%$] %v";
inline constexpr std::size_t LogFileMaxSize = 10 * 1024 * 1024;
inline constexpr std::size_t LogFileMaxFiles = 10;
// This build never opens it: InitGlobalLogger leaves the file output off.
inline constexpr const wchar_t* DefaultLogFileName = L"DebugLog.log";

// Creates GlobalLogger from the settings; later calls do nothing.
void SetupLogger(const LoggerSettings& settings);

// Thread-safe rotating file output: 10 MiB per file, at most 10 files,
// rotated when opened. Throws spdlog's exception when the file cannot be opened.
std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> MakeRotatingLogSink(const std::wstring& fileName);

// SetupLogger with this build's settings: no console, no file, level info.
void InitGlobalLogger();

} // namespace zempa
