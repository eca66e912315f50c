#pragma once

namespace zempa {

// Whether the process token holds the Administrators group.
bool IsAdministrator();

} // namespace zempa
