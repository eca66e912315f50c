// The overlay's own reading of the configuration file.

#include "subwindow/sub_window.h"

#include <algorithm>
#include <array>

#include "core/message_box.h"

namespace zempa {

namespace {

struct SettingBinding {
    const wchar_t* Section;
    const wchar_t* Key;
    const wchar_t* DefaultText;
    IniValueTarget Target;
};

using T = IniValueType;

// Every key, in the order it is read.
std::array<SettingBinding, 29> BindSettings(SubWindowSettings& s) {
    return {{
        {L"Font", L"字体名称", L"微软雅黑", MakeIniTarget<T::WString>(s.FontFace)},
        {L"Font", L"字体大小", L"22.0", MakeIniTarget<T::Float>(s.FontSize)},
        {L"Font", L"字体粗细", L"600", MakeIniTarget<T::Int32>(s.FontWeight)},
        {L"Font", L"文本透明度", L"175", MakeIniTarget<T::Int32>(s.TextAlpha)},
        {L"Font", L"描边宽度", L"2.0", MakeIniTarget<T::Float>(s.OutlineWidth)},
        {L"Font", L"一般状态行间距", L"5.0", MakeIniTarget<T::Float>(s.NormalLineSpacing)},
        {L"Font", L"一般状态段落增加间距", L"20.0", MakeIniTarget<T::Float>(s.NormalParagraphSpacing)},
        {L"Font", L"BackLog状态行间距", L"5.0", MakeIniTarget<T::Float>(s.BackLogLineSpacing)},
        {L"Font", L"BackLog状态段落增加间距", L"30.0", MakeIniTarget<T::Float>(s.BackLogParagraphSpacing)},
        {L"Colors", L"文本颜色", L"255,73,163", MakeIniTarget<T::Rgb>(s.TextColor)},
        {L"Colors", L"描边颜色", L"0,0,0", MakeIniTarget<T::Rgb>(s.OutlineColor)},
        {L"HotKey", L"隐藏/呼出文本窗口", L"Alt+F", MakeIniTarget<T::HotKeyCombo>(s.ToggleWindow)},
        {L"HotKey", L"上一句话", L"F2", MakeIniTarget<T::HotKeyCombo>(s.PreviousSentence)},
        {L"HotKey", L"下一句话", L"F3", MakeIniTarget<T::HotKeyCombo>(s.NextSentence)},
        {L"HotKey", L"BackLog回滚N句话", L"D", MakeIniTarget<T::HotKeyCombo>(s.BackLogBack)},
        {L"HotKey", L"BackLog前进N句话", L"G", MakeIniTarget<T::HotKeyCombo>(s.BackLogForward)},
        {L"HotKey", L"返回当前文本", L"F8", MakeIniTarget<T::HotKeyCombo>(s.ReturnToCurrentText)},
        {L"Settings", L"Debug", L"False", MakeIniTarget<T::Bool>(s.Debug)},
        {L"Settings", L"DisplayMode", L"1", MakeIniTarget<T::Int32>(s.DisplayMode)},
        {L"Settings", L"BackLogSeCount", L"3", MakeIniTarget<T::Int32>(s.BackLogSeCount)},
        {L"Settings", L"TextOffset", L"0", MakeIniTarget<T::Float>(s.TextOffset)},
        {L"Settings", L"BackLogOffset", L"0.0", MakeIniTarget<T::Float>(s.BackLogOffset)},
        {L"Settings", L"HorizontalCoordinateOffset", L"0", MakeIniTarget<T::Int32>(s.HorizontalCoordinateOffset)},
        {L"Settings", L"VerticalCoordinateOffset", L"0", MakeIniTarget<T::Int32>(s.VerticalCoordinateOffset)},
        {L"Settings", L"WindowWidthOffset", L"0", MakeIniTarget<T::Int32>(s.WindowWidthOffset)},
        {L"Settings", L"WindowHeightOffset", L"0", MakeIniTarget<T::Int32>(s.WindowHeightOffset)},
        {L"Settings", L"MouseCtrl", L"False", MakeIniTarget<T::Bool>(s.MouseCtrl)},
        {L"Settings", L"MouseWheelToBackLog", L"False", MakeIniTarget<T::Bool>(s.MouseWheelToBackLog)},
        {L"Settings", L"AlwaysTopMost", L"False", MakeIniTarget<T::Bool>(s.AlwaysTopMost)},
    }};
}

} // namespace

void SubWindow::LoadSubWindowSettings() {
    std::unique_ptr<ConfigDocument> document = LoadConfigDocument(IniFilePath);
    if (!document) {
        // While debugging the file is being edited: a moment without it is no error.
        if (!Settings.Debug) ErrorBox(L"Fail to load ini file: " + IniFilePath, CaptionSwError);
        return;
    }
    // Converted into a copy, so a value that does not convert keeps the
    // previous one, and other threads see the new settings all at once.
    SubWindowSettings loaded = Settings;
    for (const SettingBinding& binding : BindSettings(loaded))
        ReadConfigValue(*document, binding.Section, binding.Key, binding.DefaultText, binding.Target);
    std::lock_guard lock(Mutex);
    Settings = std::move(loaded);
}

BYTE ClampedTextAlpha(int32_t textAlpha) { return static_cast<BYTE>(std::clamp(textAlpha, 0, 255)); }

} // namespace zempa
