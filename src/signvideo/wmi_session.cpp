#include "signvideo/wmi_session.h"

#include <mutex>

namespace zempa {

namespace {

// A BSTR owned for the length of one call.
class OwnedBstr {
public:
    explicit OwnedBstr(const wchar_t* text) : text_(SysAllocString(text)) {}
    ~OwnedBstr() { SysFreeString(text_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    BSTR Get() const noexcept { return text_; }

private:
    BSTR text_;
};

// COM security can be set once per process; a host that already set it
// keeps its own, so the result does not matter.
void InitializeComSecurityOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                             nullptr, EOAC_NONE, nullptr);
    });
}

} // namespace

WmiSession::WmiSession() {
    Status = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE (already initialised) is counted too, so it is balanced below;
    // RPC_E_CHANGED_MODE is not.
    ComInitialized = SUCCEEDED(Status);
    InitializeComSecurityOnce();
    Status = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(&Locator));
    if (FAILED(Status)) {
        return;
    }
    const OwnedBstr space(L"ROOT\\CIMV2");
    Status = Locator->ConnectServer(space.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &Services);
    if (FAILED(Status)) {
        return;
    }
    Status = CoSetProxyBlanket(Services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

WmiSession::WmiSession(IWbemServices* services) noexcept : Status(S_OK), Services(services) {}

WmiSession::~WmiSession() {
    if (Services != nullptr) {
        Services->Release();
    }
    if (Locator != nullptr) {
        Locator->Release();
    }
    if (ComInitialized) {
        CoUninitialize();
    }
}

std::optional<std::wstring> QueryWmiString(const WmiSession& session, const std::wstring& className,
                                           const std::wstring& propertyName) {
    if (FAILED(session.Status) || session.Services == nullptr) {
        return std::nullopt;
    }
    const OwnedBstr language(L"WQL");
    const OwnedBstr query((L"SELECT " + propertyName + L" FROM " + className).c_str());
    IEnumWbemClassObject* rows = nullptr;
    if (FAILED(session.Services->ExecQuery(language.Get(), query.Get(),
                                           WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr, &rows)) ||
        rows == nullptr) {
        return std::nullopt;
    }
    std::optional<std::wstring> result;
    while (!result) {
        IWbemClassObject* row = nullptr;
        ULONG returned = 0;
        // Bounded wait per row, so a stuck provider cannot hold start-up.
        if (FAILED(rows->Next(5000, 1, &row, &returned)) || returned == 0 || row == nullptr) {
            break;
        }
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(row->Get(propertyName.c_str(), 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR) {
            // The whole BSTR, embedded zeros included.
            const wchar_t* text = value.bstrVal != nullptr ? value.bstrVal : L"";
            result = L"[" + std::wstring(text, SysStringLen(value.bstrVal)) + L"]";
        }
        VariantClear(&value);
        row->Release();
    }
    rows->Release();
    return result;
}

} // namespace zempa
