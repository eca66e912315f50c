#pragma once
// The last step of start-up: project description, licence text, file hooks,
// post-start tasks, then an instruction-cache flush for the code the hooks
// of start-up wrote.

namespace zempa {

void RunPostStartup();

} // namespace zempa
