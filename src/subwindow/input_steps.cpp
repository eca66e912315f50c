// Settings, hot keys and mouse control land with the input of the overlay;
// until then the overlay keeps zero settings and reacts to no input.

#include "subwindow/sub_window.h"

namespace zempa {

void SubWindow::LoadSubWindowSettings() {}
void SubWindow::HotKeyStep() {}
void SubWindow::JoinMouseControl() {}

} // namespace zempa
