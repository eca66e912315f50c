# Warnings for our own targets; dependencies come in as SYSTEM includes.
function(zempa_target_warnings target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic -Wno-cast-function-type -Wno-missing-field-initializers>)
    if(ZEMPA_WERROR)
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:-Werror>)
    endif()
endfunction()

# Every binary we ship or run is fully static: no MinGW runtime DLL beside it.
function(zempa_static_runtime target)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()
