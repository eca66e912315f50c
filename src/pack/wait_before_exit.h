#pragma once
// The pause between a fatal pack box, shown on its own thread, and the end of
// the process, so the user gets to see the box.

namespace zempa {

// Sleeps until five seconds of the steady clock have passed.
void WaitBeforeExit();

} // namespace zempa
