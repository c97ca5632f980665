# The hardening Debian builds its packages with: fortified C library calls
# (where the code is optimised), the stack protector, position-independent
# executables and relocations made read-only and bound at start-up.
add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
