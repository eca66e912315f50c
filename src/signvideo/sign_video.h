#pragma once
// The maker's signature video, played at every start before the game proper
// runs in a relaunched process.

namespace zempa {

// Returns when this process is the relaunch that follows a playback, when
// the player library is not there, or when a step of the playback failed;
// otherwise plays the video and relaunches the game, which ends the process.
void RunSignatureVideo();

} // namespace zempa
