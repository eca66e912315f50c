#pragma once
// The mark that a game process started under the locale emulator inherits
// through its environment. Without it, a loader that reports success but
// leaves the code page as it was would have every new copy start the
// emulator again, without end.

namespace zempa {

enum class LocaleRelaunchMark {
    None,       // not started under the emulator (or its code page came out right)
    Relaunched, // started under the emulator by a copy of the game
    Warned,     // ...and the code page still differed: the user has been told once
};

// This process's mark.
LocaleRelaunchMark CurrentLocaleRelaunchMark();

// Sets the mark for this process and every process it starts from now on
// (None removes it).
void SetLocaleRelaunchMark(LocaleRelaunchMark mark);

} // namespace zempa
