// std::bit_cast where the standard library has it, else the compiler's
// builtin it is made of (Emscripten's libc++ has no std::bit_cast).
#pragma once
#include <bit>
#include <type_traits>
#include <version>

namespace engine {

template <class To, class From>
[[gnu::always_inline]] constexpr To bit_cast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From));
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(from);
#else
    return __builtin_bit_cast(To, from);
#endif
}

}  // namespace engine
