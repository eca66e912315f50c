#pragma once
// Code in a section view, so a test can make its bytes impossible to make
// writable: a view mapped read+execute cannot be given write access.

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace zempa::test {

class MappedCode {
public:
    explicit MappedCode(uintptr_t copyFrom) {
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, 4096, nullptr);
        view_ = MapViewOfFile(mapping_, FILE_MAP_WRITE | FILE_MAP_EXECUTE, 0, 0, 0);
        if (view_ != nullptr) std::memcpy(view_, reinterpret_cast<const void*>(copyFrom), 16);
    }
    ~MappedCode() {
        if (view_ != nullptr) UnmapViewOfFile(view_);
        CloseHandle(mapping_);
    }
    MappedCode(const MappedCode&) = delete;
    MappedCode& operator=(const MappedCode&) = delete;

    uintptr_t Address() const { return reinterpret_cast<uintptr_t>(view_); }

    // Maps the same bytes again at the same address, read and execute only.
    bool MakeReadOnly() {
        void* const at = view_;
        UnmapViewOfFile(view_);
        view_ = MapViewOfFileEx(mapping_, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, 0, at);
        return view_ == at;
    }

private:
    HANDLE mapping_;
    void* view_;
};

} // namespace zempa::test
