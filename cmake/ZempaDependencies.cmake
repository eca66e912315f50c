# Dependencies from the prefix that scripts/build-deps.sh builds, gathered in
# one interface target.
add_library(zempa_deps INTERFACE)
# Windows libraries behind the catalogued functions and the platform calls.
target_link_libraries(zempa_deps INTERFACE
    shlwapi shell32 ntdll user32 gdi32 advapi32 ole32 oleaut32 uuid psapi synchronization)
