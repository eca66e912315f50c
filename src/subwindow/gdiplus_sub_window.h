#pragma once
// The GDI+ overlay back end (SubWindowBackend 2).

#include <windows.h>

#include <cstdint>
#include <string>

#include "subwindow/sub_window.h"

namespace zempa {

class GDIPlusSubWindow : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~GDIPlusSubWindow() override;
    std::wstring GetWindowClassName() override { return L"GDIPlusSubWindow"; }
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

} // namespace zempa
