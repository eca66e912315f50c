#pragma once
// The four overlay back ends the game can choose (SubWindowBackend 1 to 3).
// Each opens under its own class name; the drawing of each comes with its
// render code, until then a back end paints nothing.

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

class GDIPlusSubWindow : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~GDIPlusSubWindow() override;
    std::wstring GetWindowClassName() override { return L"GDIPlusSubWindow"; }
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

class GDISubWindow : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~GDISubWindow() override;
    std::wstring GetWindowClassName() override { return L"GDISubWindow"; }
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // Chosen from the locale name before the window opens.
    int32_t FontCharSet = 1;
};

} // namespace zempa
