# Dependencies from the prefix that scripts/build-deps.sh builds, gathered in
# one interface target. Every library is static.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Botan 3 REQUIRED CONFIG)
find_package(zstd REQUIRED CONFIG)
find_package(liblzma REQUIRED CONFIG)
find_package(CURL REQUIRED CONFIG)
find_package(absl REQUIRED CONFIG)
find_package(fmt REQUIRED CONFIG)
find_package(spdlog REQUIRED CONFIG)
find_package(nlohmann_json REQUIRED CONFIG)
find_package(Zycore REQUIRED CONFIG)
find_package(Zydis REQUIRED CONFIG)
find_package(GTest REQUIRED CONFIG)

# Header-only pieces installed straight into the prefix: SimpleIni and the
# Boost string algorithms.
find_path(ZEMPA_SIMPLEINI_INCLUDE SimpleIni.h REQUIRED)
find_path(ZEMPA_BOOST_INCLUDE boost/algorithm/string.hpp REQUIRED)

add_library(zempa_deps INTERFACE)
target_include_directories(zempa_deps SYSTEM INTERFACE ${ZEMPA_SIMPLEINI_INCLUDE} ${ZEMPA_BOOST_INCLUDE})
target_compile_definitions(zempa_deps INTERFACE CURL_STATICLIB SPDLOG_FMT_EXTERNAL SPDLOG_COMPILED_LIB
                                                ZYDIS_STATIC_BUILD ZYCORE_STATIC_BUILD)
target_link_libraries(zempa_deps INTERFACE
    Botan::Botan-static
    zstd::libzstd_static
    liblzma::liblzma
    CURL::libcurl
    absl::flat_hash_map absl::flat_hash_set absl::btree absl::hash
    spdlog::spdlog fmt::fmt
    nlohmann_json::nlohmann_json
    Zydis::Zydis Zycore::Zycore
    ZLIB::ZLIB
    # Windows libraries behind the catalogued functions and the platform calls.
    kernel32 shlwapi shell32 ntdll user32 gdi32 advapi32 ole32 oleaut32 uuid psapi synchronization
    ws2_32 crypt32 secur32 bcrypt iphlpapi normaliz)
