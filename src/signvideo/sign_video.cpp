#include "signvideo/sign_video.h"

#include <windows.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/environment_variable.h"
#include "core/logging.h"
#include "core/project_paths.h"
#include "locale/relaunch.h"
#include "signvideo/sign_video_stream.h"
#include "signvideo/vantorel.h"
#include "signvideo/watched_marker.h"

namespace zempa {

namespace {

// Inherited by the relaunched game. The handover marker alone cannot stop a
// loop: it may be unwritable, or go stale while the video plays or a box
// waits, and every new copy would then play the video again.
constexpr wchar_t HandoverVariable[] = L"ZEMPA_SIGN_VIDEO_HANDOVER";

// Whether this process was started by a copy that played the video; the mark
// is taken away so that nothing this process starts inherits it.
bool TakeHandoverVariable() {
    if (EnvironmentValue(HandoverVariable).empty()) return false;
    SetEnvironmentVariableW(HandoverVariable, nullptr);
    return true;
}

void Log(spdlog::level::level_enum level, std::string_view message) {
    if (GlobalLogger) GlobalLogger->log(level, "Signature video: {}", message);
}

void PlayAndRelaunch(const VantorelEntries& player, bool seen, const std::wstring& textNow) {
    WriteWatchedMarker(HandoverMarkerPath(), textNow, false);
    player.Initialize(true);
    // The player may read from threads of its own until the process ends, so
    // the stream is never destroyed.
    auto* stream = new SignVideoStream;
    std::unique_ptr<QOR::VTR::IVantorel> vantorel = player.Create(GlobalLogger);
    if (!vantorel) throw std::runtime_error("the player library made no player");
    Sleep(500);
    if (seen) {
        vantorel->SetDoubleA(0.4);
        vantorel->SetDoubleB(0.6);
        vantorel->SetFlagD(false);
        vantorel->TakeStream(*stream);
    } else {
        vantorel->SetDoubleA(0.4);
        vantorel->SetDoubleB(0.6);
        vantorel->SetFlagB(false);
        vantorel->SetFlagA(true);
        vantorel->SetFlagD(false);
        vantorel->SetFlagC(false);
        vantorel->TakeStream(*stream);
        if (vantorel->QueryFlag()) WriteWatchedMarker(WatchedMarkerPath(), WatchedMarkerText(), true);
    }
    Sleep(500);
    vantorel.reset();
    SetEnvironmentVariableW(HandoverVariable, L"1");
    RelaunchSelf(false);
}

} // namespace

void RunSignatureVideo() {
    using namespace std::chrono_literals;
    const bool seen = VerifyWatchedMarker(WatchedMarkerPath(), WatchedMarkerText(), true);
    const auto now = std::chrono::system_clock::now();
    const std::wstring textNow = ProjectFolder + MinuteStamp(now);
    const std::wstring textPrev = ProjectFolder + MinuteStamp(now - 60s);
    const bool handedOver = VerifyWatchedMarker(HandoverMarkerPath(), textNow, false) ||
                            VerifyWatchedMarker(HandoverMarkerPath(), textPrev, false);
    const bool relaunched = TakeHandoverVariable();
    try {
        if (handedOver) {
            std::filesystem::remove(HandoverMarkerPath());
            return;
        }
        if (relaunched) {
            Log(spdlog::level::warn, "started by the copy that played it, without a valid handover marker");
            return;
        }
        const VantorelEntries player = LoadVantorel();
        if (player.Initialize == nullptr) {
            Log(spdlog::level::warn, "player library not available, skipped");
            return;
        }
        PlayAndRelaunch(player, seen, textNow);
    } catch (const std::exception& error) {
        // Start-up goes on in this process without the video.
        Log(spdlog::level::err, error.what());
    }
}

} // namespace zempa
