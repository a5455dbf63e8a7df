// Saturating arithmetic: additions that could overflow (now + ttl, scores,
// counters) clamp at the type's limits instead of wrapping. Header-only,
// constexpr where possible.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zorv::util {

template <class T>
  requires std::is_integral_v<T>
constexpr T saturating_add(T a, T b) noexcept {
  T r{};
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return std::numeric_limits<T>::max();
}

template <class T>
  requires std::is_integral_v<T>
constexpr T saturating_sub(T a, T b) noexcept {
  T r{};
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  return std::numeric_limits<T>::min();
}

template <class T>
  requires std::is_integral_v<T>
constexpr T saturating_mul(T a, T b) noexcept {
  T r{};
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  return std::numeric_limits<T>::max();
}

// Counters saturate: `n` + 1, staying at the type's maximum.
template <class T>
  requires std::is_integral_v<T>
constexpr void saturating_increment(T& n) noexcept {
  if (n != std::numeric_limits<T>::max()) ++n;
}

// `n` + `by` for a counter shared between threads, staying at the type's
// maximum (a relaxed read-modify-write, as for a plain statistic).
template <class T>
  requires std::is_integral_v<T>
void saturating_increment(std::atomic<T>& n, std::type_identity_t<T> by = 1) noexcept {
  T v = n.load(std::memory_order_relaxed);
  while (v != std::numeric_limits<T>::max() &&
         !n.compare_exchange_weak(v, saturating_add(v, by), std::memory_order_relaxed)) {
  }
}

// `d` converted to the duration type `To`, clamped to its range (a cast that
// would overflow, e.g. hours::max() to nanoseconds, gives To::max()/min()).
template <class To, class Rep, class Period>
constexpr To saturating_duration_cast(std::chrono::duration<Rep, Period> d) noexcept {
  using Common = std::chrono::duration<long double, typename To::period>;
  const long double v = std::chrono::duration_cast<Common>(d).count();
  if (v >= static_cast<long double>(To::max().count())) return To::max();
  if (v <= static_cast<long double>(To::min().count())) return To::min();
  return std::chrono::duration_cast<To>(d);
}

// `t + d`, clamped to the time point's range.
template <class C, class D, class Rep, class Period>
constexpr std::chrono::time_point<C, D> saturating_add(std::chrono::time_point<C, D> t,
                                                        std::chrono::duration<Rep, Period> d) noexcept {
  const D dd = saturating_duration_cast<D>(d);
  return std::chrono::time_point<C, D>(D(saturating_add(t.time_since_epoch().count(), dd.count())));
}

// `t - d`, clamped to the time point's range.
template <class C, class D, class Rep, class Period>
constexpr std::chrono::time_point<C, D> saturating_sub(std::chrono::time_point<C, D> t,
                                                        std::chrono::duration<Rep, Period> d) noexcept {
  const D dd = saturating_duration_cast<D>(d);
  return std::chrono::time_point<C, D>(D(saturating_sub(t.time_since_epoch().count(), dd.count())));
}

}  // namespace zorv::util
