#pragma once
// Hardware identifiers of this machine read through WMI, for the
// machine-bound digest of the watched marker.

#include <windows.h>
#include <wbemidl.h>

#include <optional>
#include <string>

namespace zempa {

// One connection to "ROOT\CIMV2", opened and closed within one digest.
class WmiSession {
public:
    // Each set-up step runs only when the one before it succeeded; the last
    // step's result stays in Status.
    WmiSession();
    // Adopts a reference to services that are already set up.
    explicit WmiSession(IWbemServices* services) noexcept;
    ~WmiSession();
    WmiSession(const WmiSession&) = delete;
    WmiSession& operator=(const WmiSession&) = delete;

    HRESULT Status = E_FAIL;
    IWbemLocator* Locator = nullptr;
    IWbemServices* Services = nullptr;
    bool ComInitialized = false;
};

// "[" + the property's text + "]" of the first row of `className` whose
// property holds a string; nothing when the session failed, the query
// failed or no row holds one.
std::optional<std::wstring> QueryWmiString(const WmiSession& session, const std::wstring& className,
                                           const std::wstring& propertyName);

} // namespace zempa
