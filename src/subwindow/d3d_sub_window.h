#pragma once
// The Direct2D overlay back ends (SubWindowBackend 1).

#include <windows.h>

#include <cstdint>
#include <string>

#include "subwindow/sub_window.h"

namespace zempa {

class D3DSubWindow : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~D3DSubWindow() override;
    std::wstring GetWindowClassName() override { return L"D3DSubWindow"; }
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

class D3DSubWindowLegacy : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~D3DSubWindowLegacy() override;
    std::wstring GetWindowClassName() override { return L"D3DSubWindowLegacy"; }
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

} // namespace zempa
