#pragma once
// The four overlay back ends the game can choose (SubWindowBackend 1 to 3).
// Each opens under its own class name.

#include "subwindow/d3d_sub_window.h"
#include "subwindow/gdi_sub_window.h"
#include "subwindow/gdiplus_sub_window.h"
