#pragma once
// The player library's interface as this system calls it. The library is
// loaded by name on first use; only the calls, their order and arguments and
// the result of QueryFlag are relied on.

#include <istream>
#include <memory>

namespace spdlog {
class logger;
} // namespace spdlog

namespace QOR::VTR {

class IVantorel {
public:
    virtual ~IVantorel() = default; // Destroy
    virtual void TakeStream(std::istream& stream) = 0;
    virtual bool QueryFlag() = 0;
    virtual void SetFlagA(bool value) = 0;
    virtual void SetDoubleA(double value) = 0;
    virtual void SetDoubleB(double value) = 0;
    virtual void SetFlagB(bool value) = 0;
    virtual void SetFlagC(bool value) = 0;
    virtual void SetFlagD(bool value) = 0;
};

using InitializeVantorelFn = void(bool enable);
using CreateVantorelFn = std::unique_ptr<IVantorel>(const std::shared_ptr<spdlog::logger>& logger);

} // namespace QOR::VTR

namespace zempa {

inline constexpr wchar_t VantorelLibraryName[] = L"Vantorel_dll.dll";
// Export names of the two entries as this tool chain decorates them.
inline constexpr char InitializeVantorelExport[] = "_ZN3QOR3VTR18initializeVantorelEb";
inline constexpr char CreateVantorelExport[] = "_ZN3QOR3VTR14createVantorelERKSt10shared_ptrIN6spdlog6loggerEE";

// The entries of the loaded player library.
struct VantorelEntries {
    QOR::VTR::InitializeVantorelFn* Initialize = nullptr;
    QOR::VTR::CreateVantorelFn* Create = nullptr;
};

// Loads the library on the first call and looks both entries up; empty when
// either is missing. The library stays loaded.
VantorelEntries LoadVantorel();

} // namespace zempa
