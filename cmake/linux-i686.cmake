# A native 32-bit x86 Linux build on 64-bit Debian (gcc-multilib): the engine
# code compiled as the 32-bit DLL has it, so that the bench32 preset can time
# it beside Debian's 32-bit OpenSSL (libssl-dev:i386) on the same CPU, and the
# fuzz32 preset (clang -m32, with the i386 sanitizer and libFuzzer runtimes of
# libclang-rt-14-dev) can fuzz it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config (which FindOpenSSL asks first) must see the 32-bit libraries only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
